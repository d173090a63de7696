#include "frontends/common/sound/speaker_output.h"

#include <algorithm>

SpeakerOutput::SpeakerOutput(const SpeakerSoundSettings& settings, std::int64_t leadSamples, std::int64_t tailSamples)
    : sound_(settings), lead_(leadSamples), tail_(tailSamples) {
  timeline_.SetRate(settings.sampleRate);
}

void SpeakerOutput::Queued(Ticks now, Ticks start, const SpeakerItem& item, std::int64_t heard) {
  if (!anchored_ || (item.divisor > 0 && soundingUntil_ <= sound_.Position())) {
    // Silent since the last tone: the timeline may be set afresh, the item
    // a lead ahead of what is heard now.
    timeline_.Anchor(now, heard + lead_);
    anchored_ = true;
  }
  const std::int64_t first = timeline_.SampleAt(start), last = timeline_.SampleAt(item.EndFrom(start));
  if (item.divisor > 0) soundingUntil_ = std::max(soundingUntil_, last);
  sound_.Queue(first, last, item.divisor);
}

void SpeakerOutput::Stopped(Ticks moment) {
  const std::int64_t at = timeline_.SampleAt(moment);
  soundingUntil_ = std::min(soundingUntil_, at);
  sound_.StopAt(at);
}

bool SpeakerOutput::Sounding() const { return sound_.Position() < soundingUntil_ + tail_; }
