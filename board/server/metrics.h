// What /metrics says, in Prometheus' text format: counters bumped from any
// thread without a lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

enum class Refusal {
  Malformed,
  BodyTooLarge,
  UnpackedTooLarge,
  ContentType,
  ContentEncoding,
  GzipBroken,
  BadName,
  BadToken,
  RecordingRefused,
  RateAddress,
  RateName,
  QueueFull,
  StoreUnavailable,
  HeaderTimeout,
  BodyTimeout,
  Count
};

// The label of a refusal in qx_board_refusals_total{reason="..."}.
const char* RefusalName(Refusal refusal);

enum class VerificationOutcome { Proven, Refused, Failed, Count };

struct Metrics {
  static constexpr int kFirstCode = 100;
  static constexpr int kCodes = 500;  // 100 to 599
  std::atomic<std::uint64_t> requests[kCodes] = {};
  std::atomic<std::uint64_t> verifications[static_cast<int>(VerificationOutcome::Count)] = {};
  std::atomic<std::uint64_t> refusals[static_cast<int>(Refusal::Count)] = {};
  std::atomic<std::int64_t> connections{0};

  void Answered(int code) {
    if (code >= kFirstCode && code < kFirstCode + kCodes) requests[code - kFirstCode].fetch_add(1, std::memory_order_relaxed);
  }
  void Refused(Refusal refusal) { refusals[static_cast<int>(refusal)].fetch_add(1, std::memory_order_relaxed); }
  void Verified(VerificationOutcome outcome) {
    verifications[static_cast<int>(outcome)].fetch_add(1, std::memory_order_relaxed);
  }
};

// The whole text of /metrics, with the verifiers' queue as it stands.
std::string MetricsText(const Metrics& metrics, std::size_t queued, std::size_t running);
