// The figures of the window benchmark's table, from what it measured: the
// frame intervals (their mean, a least-squares fit and the deviations), the
// presents and their wake-ups, and medians over rounds.
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

#include "bench/window/accounting.h"
#include "bench/window/processes.h"

namespace window_bench {

struct FrameFigures {
  std::size_t intervals = 0;
  double meanMs = NAN;
  // The slope of the least-squares line through the moments against their
  // frame numbers: the mean (last - first) / frames moves by the lateness
  // of the two moments at the ends, which on a busy machine can be tens of
  // milliseconds, while the line weighs every frame alike.
  double fitMs = NAN;
  double p99DeviationMs = NAN;  // of |interval - one frame|
  double maxDeviationMs = NAN;
};

struct Figures {
  CpuWindow play;
  std::optional<CpuWindow> menu;
  FrameFigures frames;        // at the presents' return: the picture is out
  FrameFigures framesAtCall;  // at the presents' start: the frame is drawn
  FrameFigures framesAtWake;  // at the wake-ups that began the frames
  double lateWakeP99Ms = NAN;  // of those wake-ups after their deadlines
  double lateWakeMaxMs = NAN;
  std::size_t wakesAFrameLate = 0;  // a frame or more after their deadlines
  double presentsPerFrame = NAN;
  double presentMs = NAN;     // the mean time spent inside a present
  std::vector<double> firstPresentMs;  // one per start
  long peakKib = -1;                   // VmHWM just before the end
  int outputWidth = 0, outputHeight = 0;  // at the last present of play
  long maxRssKib = -1;                 // ru_maxrss at the end

  // From the presents made inside the play window.
  void SetFrames(const std::vector<Present>& presents);
};

// The median; NaN of none.
double Median(std::vector<double> values);

}  // namespace window_bench
