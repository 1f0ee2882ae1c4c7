#include "engine/MixSlot.h"

#include "engine/SongView.h"
#include "engine/TakeSink.h"
#include "engine/Track.h"

MixSlot::~MixSlot() {
  if (notOwned_ == 0) delete track_;
  delete record_;
}

void MixSlot::Set(CTrack* track, bool owned) {
  if (track_ && track_ != track && notOwned_ == 0) delete track_;
  track_ = track;
  notOwned_ = owned ? 0 : 1;
}

void MixSlot::Clear() {
  Set(nullptr, true);
  fileName.clear();
}

void MixSlot::UseDemo(CTrack& demo) {
  track_ = &demo;
  notOwned_ = 1;
}

void MixSlot::PreparePlayback() {
  if (track_ && track_->midiData.Size() > 4) {
    flags |= kPlayback;
    track_->playState = PlayState::playing;
    track_->Rewind(0);
  } else {
    flags &= ~kPlayback;
  }
}

void MixSlot::Begin(std::int16_t ppq, SongView& view) {
  PreparePlayback();
  if (!Recording()) return;
  flags &= ~kPlayback;  // recording and playback never run together
  record_ = new CTrack;
  if (!record_) {
    // The pool has no room for a new mix (it said so): this performance plays the mix there
    // is instead of recording, and nothing of it is lost.
    flags &= ~kRecording;
    PreparePlayback();
    return;
  }
  view.LightRecord();
  record_->midiData.BeginWrite(0, 1, ppq);
  modified = 1;
  if (takes_) {
    takes_->TakeBegin(ppq, std::uint32_t{beatsPerBar_} * static_cast<std::uint16_t>(ppq));
  }
}

void MixSlot::Passed(std::uint32_t tick) {
  if (takes_ && record_) takes_->TakePassed(tick);
}

void MixSlot::Recorded(std::uint32_t tick, const std::uint8_t bytes[3]) {
  if (takes_ && record_) takes_->TakeEvent(tick, bytes);
}

void MixSlot::Finish() {
  if (Recording()) {
    if (track_ && notOwned_ == 0) delete track_;
    if (record_) {
      record_->midiData.EndWrite();
      if (takes_) takes_->TakeEnd();
      // A recording plays once: without a loop length it would start again at once, every
      // pass, once its last event had played.
      record_->loops = 0;
    }
    track_ = record_;  // the new recording replaces the mix
    notOwned_ = 0;
    record_ = nullptr;
  }
  flags = 0;  // recording must be armed again for the next run
}
