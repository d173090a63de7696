// The browser's host: the modelled PC in real time (RealTimeHost) on the
// page's clock (performance.now), keyboard, canvas and Web Audio. The
// program's sleeps are the browser's event loop (the program is suspended
// and resumed, see page_calls.h), so the page stays alive and nothing spins.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frontends/common/real_time/real_time_host.h"
#include "frontends/common/recording/recording.h"
#include "frontends/common/screen/sharp_scaler.h"
#include "frontends/common/sound/speaker_output.h"

// What the player would lose if the page went now, which the page asks
// before it reloads, replays or hands the game to another tab: the game in
// play, or from its loss a new best score until its record is on the disk
// (the one file the program flushes after the loss). A steered replay is
// nobody's game yet; a run started again from power-on (a seek back) has
// chosen no difficulty. The page is told each change (qx_page_stake).
class Stakes {
 public:
  enum Stake { kNone = 0, kPlay = 1, kNaming = 2 };
  // The best-score file is read in `directory` (the run's files).
  void WatchIn(const std::string& directory) { directory_ = directory; }
  // The game's watch points (Host::GameStarted, Host::GameLost).
  void GameStarted();
  void GameLost();
  // A file the program flushed is on the disk.
  void Flushed();
  int Now(bool steering) const;

 private:
  void Set(Stake stake);
  std::string directory_;
  Stake stake_ = kNone;
};

class WebHost : public RealTimeHost {
 public:
  WebHost();

  // The recording in progress, handed to its file before every sleep so
  // that the page can read it whole at any moment.
  void SetRecorder(Recorder* recorder) { recorder_ = recorder; }
  void FileFlushed() override;
  void GameStarted() override { stakes_.GameStarted(); }
  void GameLost() override { stakes_.GameLost(); }
  // The game's stakes, watched by the calls above, and what is at stake
  // now (Stakes::Stake).
  Stakes& GameStakes() { return stakes_; }
  int Stake() const { return stakes_.Now(Steering()); }
  // Whether a steered replay is on (not yet taken over or run out): the
  // page's controls steer it.
  bool Steering() const { return Replaying(); }

 protected:
  Ticks RealTime() const override;
  void SleepUntil(Ticks moment, bool forInput) override;
  void PumpEvents() override;
  bool FrameStale() override;
  void ShowFrame() override;
  void SoundQueued(Ticks now, Ticks start, const SpeakerItem& item) override;
  void SoundStopped(Ticks moment) override;
  void FeedSound() override;
  Ticks NextFeed() const override;

 private:
  // Where the screen goes in the page's viewport now.
  ScreenRect Target() const;
  void ScaleAndPresent(const ScreenRect& rect, int sourceWidth);
  // Tells the page how the steered replay stands, when that changed: at
  // once for a change of the deck's, at most ten times a second for its
  // position alone.
  void ReportDeck();

  double startMs_ = 0;
  mutable unsigned unseenAsks_ = 0;  // see RealTime
  mutable Ticks unseenTime_ = 0;
  Recorder* recorder_ = nullptr;
  Stakes stakes_;

  std::vector<std::uint32_t> colours_;
  std::vector<std::uint32_t> previous_;  // as last handed over
  std::vector<std::uint32_t> pixels_;
  std::vector<int> areaNumbers_;  // the areas of pixels_ handed over
  SharpScaler scaler_;
  ScreenRect shown_{};

  int rate_ = 0;
  std::unique_ptr<SpeakerOutput> output_;
  std::vector<float> samples_;

  std::uint64_t reportedChanges_ = ~std::uint64_t{0};
  Ticks reportedPosition_ = -1;
  double reportedMs_ = 0;
  bool reportedLive_ = false;
};
