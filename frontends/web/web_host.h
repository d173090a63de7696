// The browser's host: the modelled PC on the page's clock
// (performance.now), keyboard, canvas and Web Audio. The game's blocking
// calls sleep in the browser's event loop (the program is suspended and
// resumed, see page_calls.h), so the page stays alive and nothing spins.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frontends/common/busy_poll.h"
#include "frontends/common/keys.h"
#include "frontends/common/model_clock.h"
#include "frontends/common/recording.h"
#include "frontends/common/sharp_scaler.h"
#include "frontends/common/speaker_sound.h"
#include "frontends/common/speaker_timeline.h"
#include "platform/host.h"

class WebHost : public Host {
 public:
  WebHost();

  // The recording in progress, handed to its file before every sleep so
  // that the page can read it whole at any moment.
  void SetRecorder(Recorder* recorder) { recorder_ = recorder; }

  Ticks Now() override;
  std::int64_t TimeOfDay(Ticks moment) override;
  void WaitUntil(Ticks moment) override;
  void PollKeyboard() override;
  void KeyboardEmpty() override;
  void Present() override;
  void SpeakerQueued(Ticks start, const SpeakerItem& item) override;
  void SpeakerStopped(Ticks moment) override;
  [[noreturn]] void Exit(int status) override;
  void FileFlushed() override;

 private:
  Ticks RealTime() const;
  // Sleeps in the browser until real time `moment` at the latest; a key
  // ends it early.
  void SleepUntil(Ticks moment);
  void HandleEvents();
  void PresentIfChanged();
  void ScaleAndPresent(const ScreenRect& rect, int sourceWidth);
  // Hands the page the sound it needs to keep its output fed.
  void FeedSound();
  // Whether a tone, or the ring of the filter after it, is still to be fed.
  bool Sounding() const;
  // The real moment the sound must next be fed by, or a far one.
  Ticks NextFeed() const;

  double startMs_ = 0;
  Ticks startTicksOfDay_ = 0;
  ModelClock clock_;
  Typematic typematic_;
  BusyPollDetector busyPoll_;
  Recorder* recorder_ = nullptr;
  Ticks lastYield_ = 0;

  std::vector<std::uint32_t> colours_;
  std::vector<std::uint32_t> previous_;  // as last handed over
  std::vector<std::uint32_t> pixels_;
  std::vector<int> areaNumbers_;  // the areas of pixels_ handed over
  SharpScaler scaler_;
  ScreenRect shown_{};
  std::uint64_t presentedChanges_ = ~std::uint64_t{0};
  Ticks lastPresent_ = 0;
  Ticks lastWaitEnd_ = 0;

  int rate_ = 0;
  std::unique_ptr<SpeakerSound> sound_;
  SpeakerTimeline timeline_;
  std::int64_t soundingUntil_ = 0;  // the sample the last tone ends at
  std::vector<float> samples_;
};
