/*
 * Turns the counters in Metrics into the text a Prometheus scrape reads. The methods of Metrics
 * bump one atomic slot per event, found by subtracting the first status code or by an enumerator's
 * own value; MetricsText walks the same slots and turns each index back into a label. Reads are
 * relaxed and take no lock, so the figures in one answer may come from slightly different moments.
 */
#include "board/server/metrics.h"

// Has no default case, so a compiler that checks enum switches can point out a new reason left
// without a label; Count ends as "other".
const char* RefusalName(Refusal refusal) {
  switch (refusal) {
    case Refusal::Malformed: return "malformed";
    case Refusal::BodyTooLarge: return "body_too_large";
    case Refusal::UnpackedTooLarge: return "unpacked_too_large";
    case Refusal::ContentType: return "content_type";
    case Refusal::ContentEncoding: return "content_encoding";
    case Refusal::GzipBroken: return "gzip_broken";
    case Refusal::BadName: return "bad_name";
    case Refusal::BadToken: return "bad_token";
    case Refusal::RecordingRefused: return "recording_refused";
    case Refusal::RateAddress: return "rate_address";
    case Refusal::RateName: return "rate_name";
    case Refusal::QueueFull: return "queue_full";
    case Refusal::StoreUnavailable: return "store_unavailable";
    case Refusal::HeaderTimeout: return "header_timeout";
    case Refusal::BodyTimeout: return "body_timeout";
    case Refusal::Count: break;
  }
  return "other";
}

std::string MetricsText(const Metrics& metrics, std::size_t queued, std::size_t running) {
  std::string out;
  out += "# HELP qx_board_requests_total Answers sent, by HTTP status.\n# TYPE qx_board_requests_total counter\n";
  for (int i = 0; i < Metrics::kCodes; ++i) {
    const std::uint64_t n = metrics.requests[i].load(std::memory_order_relaxed);
    // Only statuses sent at least once get a line, or a scrape could carry 500 of them. Slot 304
    // is printed as code 404.
    if (n != 0) {
      out += "qx_board_requests_total{code=\"" + std::to_string(Metrics::kFirstCode + i) + "\"} " + std::to_string(n) + "\n";
    }
  }
  out += "# HELP qx_board_verifications_total Recordings replayed, by outcome.\n"
         "# TYPE qx_board_verifications_total counter\n";
  // Indexed by VerificationOutcome, so the order must follow the enum; with an outcome added
  // before Count and no string here, the loop would read past the end.
  static const char* const kOutcomes[] = {"proven", "refused", "failed"};
  for (int i = 0; i < static_cast<int>(VerificationOutcome::Count); ++i) {
    out += std::string("qx_board_verifications_total{outcome=\"") + kOutcomes[i] + "\"} " +
           std::to_string(metrics.verifications[i].load(std::memory_order_relaxed)) + "\n";
  }
  out += "# HELP qx_board_queue_length Verifications waiting for a verifier.\n# TYPE qx_board_queue_length gauge\n"
         "qx_board_queue_length " + std::to_string(queued) + "\n";
  out += "# HELP qx_board_verifiers_running Verifier children running.\n# TYPE qx_board_verifiers_running gauge\n"
         "qx_board_verifiers_running " + std::to_string(running) + "\n";
  out += "# HELP qx_board_refusals_total Requests refused, by reason.\n# TYPE qx_board_refusals_total counter\n";
  for (int i = 0; i < static_cast<int>(Refusal::Count); ++i) {
    out += std::string("qx_board_refusals_total{reason=\"") + RefusalName(static_cast<Refusal>(i)) + "\"} " +
           std::to_string(metrics.refusals[i].load(std::memory_order_relaxed)) + "\n";
  }
  out += "# HELP qx_board_connections Connections open.\n# TYPE qx_board_connections gauge\n"
         "qx_board_connections " + std::to_string(metrics.connections.load(std::memory_order_relaxed)) + "\n";
  return out;
}
