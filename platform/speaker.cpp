// Placeholder until the speaker player lands.
#include "platform/speaker.h"
SpeakerPlayer speaker;
TuneState tuneState;
Ticks SpeakerPlayer::Queue(Ticks now, const SpeakerItem&, bool) { return now; }
bool SpeakerPlayer::Busy(Ticks) { return false; }
Ticks SpeakerPlayer::NotBusyAt(Ticks now) { return now; }
int SpeakerPlayer::Waiting(Ticks) { return 0; }
Ticks SpeakerPlayer::CurrentEnd(Ticks now) { return now; }
bool SpeakerPlayer::Running(Ticks) { return false; }
void SpeakerPlayer::Stop(Ticks) {}
std::vector<SpeakerPlayer::Entry> SpeakerPlayer::Snapshot(Ticks) { return {}; }
void SpeakerPlayer::DropFinished(Ticks) {}
void ResetSpeaker() {}
void Pause(float) {}
void PlayTune(const std::string&) {}
int NoteFrequency(int, int) { return 0; }
