#include "bench/window/statistics.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "bench/window/basics.h"

namespace window_bench {

namespace {

double Percentile99(std::vector<double> values) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(values.size()))) - 1];
}

// Intervals between successive moments (nanoseconds), as frames. Interval
// i (ending at moment i) spans frames[i] frames, 1 if `frames` is empty: it
// counts that many times in the mean, and only a one-frame interval is a
// deviation.
FrameFigures FramesOf(const std::vector<std::int64_t>& moments, const std::vector<int>& frames = {}) {
  FrameFigures figures;
  std::vector<double> deviations;
  double sum = 0;
  std::size_t spanned = 0;
  std::vector<double> xs = {0}, ys = {0};  // frame numbers and milliseconds from the first
  for (std::size_t i = 1; i < moments.size(); ++i) {
    const double ms = static_cast<double>(moments[i] - moments[i - 1]) * 1e-6;
    const int n = frames.empty() ? 1 : frames[i];
    sum += ms;
    spanned += static_cast<std::size_t>(n);
    if (n == 1) deviations.push_back(std::fabs(ms - kFrameMs));
    xs.push_back(static_cast<double>(spanned));
    ys.push_back(static_cast<double>(moments[i] - moments[0]) * 1e-6);
  }
  figures.intervals = deviations.size();
  if (deviations.empty()) return figures;
  figures.meanMs = sum / static_cast<double>(spanned);
  const double meanX = std::accumulate(xs.begin(), xs.end(), 0.0) / static_cast<double>(xs.size());
  const double meanY = std::accumulate(ys.begin(), ys.end(), 0.0) / static_cast<double>(ys.size());
  double sxy = 0, sxx = 0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    sxy += (xs[i] - meanX) * (ys[i] - meanY);
    sxx += (xs[i] - meanX) * (xs[i] - meanX);
  }
  figures.fitMs = sxy / sxx;
  figures.p99DeviationMs = Percentile99(deviations);
  figures.maxDeviationMs = *std::max_element(deviations.begin(), deviations.end());
  return figures;
}

}  // namespace

void Figures::SetFrames(const std::vector<Present>& presents) {
  std::vector<std::int64_t> returns, calls, wakes;
  std::vector<int> wakeFrames;  // the presents since the wake-up before
  std::vector<double> late;
  double inside = 0;
  for (const Present& present : presents) {
    if (present.called < play.from || present.returned > play.to) continue;
    returns.push_back(present.returned);
    outputWidth = present.width;
    outputHeight = present.height;
    calls.push_back(present.called);
    inside += static_cast<double>(present.returned - present.called) * 1e-6;
    if (present.woke == 0) continue;
    if (wakes.empty() || wakes.back() != present.woke) {
      wakes.push_back(present.woke);
      wakeFrames.push_back(1);
      late.push_back(static_cast<double>(present.woke - present.deadline) * 1e-6);
    } else {
      // A frame that began without a sleep: its deadline had passed (one
      // made up after a late wake-up). Both programs present once a frame
      // (see "presents per frame"), so it is not the same frame again.
      ++wakeFrames.back();
    }
  }
  // Interval i ends at wake-up i and spans the presents since wake-up i-1.
  std::vector<int> spans(wakeFrames.size(), 1);
  for (std::size_t i = 1; i < wakeFrames.size(); ++i) spans[i] = wakeFrames[i - 1];
  frames = FramesOf(returns);
  framesAtCall = FramesOf(calls);
  framesAtWake = FramesOf(wakes, spans);
  lateWakeP99Ms = Percentile99(late);
  if (!late.empty()) lateWakeMaxMs = *std::max_element(late.begin(), late.end());
  wakesAFrameLate = static_cast<std::size_t>(std::count_if(late.begin(), late.end(), [](double ms) { return ms >= kFrameMs; }));
  presentMs = returns.empty() ? NAN : inside / static_cast<double>(returns.size());
  presentsPerFrame =
      static_cast<double>(returns.size()) / (static_cast<double>(play.to - play.from) * 1e-6 / kFrameMs);
}

double Median(std::vector<double> values) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace window_bench
