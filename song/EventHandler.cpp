// One event of a performance: what a key does to the loops, latch, break, bank and pitch
// shift, its recording into the mix, and the engine pass that plays every track's due events.

#include <algorithm>

#include "audio/SoundSystem.h"
#include "song/Song.h"

namespace {

constexpr int kNoteOnStatus = 0x90;
constexpr int kNoteOffStatus = 0x80;
constexpr std::uint8_t kRecordedVelocity = 64;

}  // namespace

int CSong::HandleEvent(std::int16_t code, std::int16_t direction) {
  if (!running) return 0;
  const std::uint32_t tick = CurrentTick();
  mix.Passed(tick);
  if (code == kTick) {
    // A recorded mix plays back as it was typed: every message due is its own key event, in
    // order, so that a loop key and the latch key recorded at one tick act as they did live.
    if (mix.Playing() && mix.Track()) ReplayMix(tick);
    // What the tick brings sounds at its due time, so that a pass that comes late changes
    // nothing in the sound.
    performance.passNs = performance.DueNs(tick);
    if (running) EnginePass(tick);
    return 0;
  }
  // What a key sets off sounds at once, as soon as the output allows.
  KeyEvent(code, direction, tick, SoundSystem::kDueNow);
  return 0;
}

void CSong::ReplayMix(std::uint32_t tick) {
  PassBuffer due;
  if (!Sent(mix.Track()->Play(tick, due))) return;
  for (int i = 0; i + 3 <= due.Length() && running; i += 3) {
    // Only recorded events: a wrap's note-offs for keys the mix left down are the track's own.
    if (due.TickAt(i) == PassBuffer::kPassTick) continue;
    const std::uint8_t* message = due.Data() + i;
    const int kind = message[0] & 0xF0;
    if (kind != kNoteOnStatus && kind != kNoteOffStatus) continue;
    KeyEvent(message[1], kind == kNoteOnStatus ? kKeyDown : kKeyUp, tick, performance.DueNs(tick));
  }
}

void CSong::KeyEvent(std::int16_t code, std::int16_t direction, std::uint32_t tick,
                     std::int64_t dueNs) {
  // The pass of the key's tick comes first: a key acts on the song as the passes of its tick
  // left it. The idle loop passes far more often than the clock moves, so live a key nearly
  // always finds that pass made, and a recorded key cannot say whether it was.
  performance.passNs = performance.DueNs(tick);
  EnginePass(tick);
  if (!running) return;
  performance.passNs = dueNs;
  view_->EventHandled(code, direction, tick);
  if (mix.Recording()) Record(code, direction, tick);
  Act(code, direction);
  EnginePass(tick);
}

void CSong::Record(std::int16_t code, std::int16_t direction, std::uint32_t tick) {
  CTrack* recordTrack = mix.RecordTrack();
  if (!recordTrack) return;
  performance.recordEvent.SetStatus(direction == kKeyDown ? kNoteOnStatus : kNoteOffStatus);
  performance.recordEvent.SetData1(static_cast<std::uint8_t>(code));
  performance.recordEvent.SetData2(kRecordedVelocity);
  performance.recordEvent.SetLength(3);
  performance.recordEvent.SetTime(tick);
  recordTrack->midiData.AddEvent(performance.recordEvent);
  std::uint8_t bytes[3] = {};
  performance.recordEvent.GetBytes(bytes);
  mix.Recorded(tick, bytes);
}

void CSong::Act(std::int16_t code, std::int16_t direction) {
  const bool down = direction == kKeyDown;
  if (code >= 0 && code < kLoops) {
    down ? LoopPressed(code) : LoopReleased(code);
  } else {
    switch (code) {
      case kLatch:
        if (down) {
          LatchPressed();
        } else {
          performance.latchHeld = 0;
        }
        break;
      case kBreak:
        down ? BreakPressed() : BreakReleased();
        break;
      case kPitchShift:
        down ? PitchPressed() : PitchReleased();
        break;
      case kBank:
        down ? BankPressed() : BankReleased();
        break;
      case kStop:
        performance.stopRequested = 1;
        break;
      case kScreenToggle:
        view_->ToggleBackground();
        view_->LightPlay();
        if (mix.Recording()) view_->LightRecord();
        break;
      default:
        break;  // start, credits, about and the rest are only recorded
    }
  }
  UpdateDisplayState();
  view_->TakeDisplayState(performance.displayState);
}

void CSong::LoopPressed(int n) {
  CDirectionTrack& loop = directionTracks[n];
  performance.currentLoop = static_cast<std::int16_t>(n);
  performance.keyHeld[n] = 1;
  if (performance.latchHeld) loop.latched = !loop.latched;
  // A latched loop that plays already ignores its key, unless the break is down.
  if (!performance.breakHeld && loop.latched && loop.playState != kSilent) return;
  loop.playState = kStartRequested;
  for (int m = 0; m < kLoops; ++m) {
    CDirectionTrack& other = directionTracks[m];
    if (!(loop.stopGroup[m] & kInStopGroup) || other.playState == kSilent) continue;
    if (other.latched) {
      loop.stopGroup[m] |= kStoppedLatched;
      other.latched = 0;
    } else {
      loop.stopGroup[m] |= kStoppedUnlatched;
    }
    other.playState = kStopRequested;
  }
}

void CSong::LoopReleased(int n) {
  // The bank moved the held mark while the key was down: the pressed loop is eight away.
  const int k = performance.keyHeld[n] == 1 ? n : n < 8 ? n + 8 : n - 8;
  CDirectionTrack& loop = directionTracks[k];
  performance.currentLoop = static_cast<std::int16_t>(k);
  performance.keyHeld[k] = 0;
  if (loop.latched || loop.playState == kSilent) return;
  loop.playState = kStopRequested;
  // Restart the loops this one stopped.
  for (int m = 0; m < kLoops; ++m) {
    std::uint16_t& word = loop.stopGroup[m];
    CDirectionTrack& other = directionTracks[m];
    if (word & kStoppedLatched) {
      other.playState = kStartRequested;
      other.latched = 1;
      word = kInStopGroup;
    } else if (word & kStoppedUnlatched) {
      if (performance.keyHeld[m] == 0) return;
      other.playState = kStartRequested;
      word = kInStopGroup;
    }
  }
}

void CSong::LatchPressed() {
  performance.latchHeld = 1;
  for (int n = 0; n < kLoops; ++n) {
    CDirectionTrack& loop = directionTracks[n];
    if (performance.keyHeld[n] != 1 || loop.playState == kSilent) continue;
    if (loop.latched) {
      loop.latched = 0;
    } else {
      loop.latched = 1;
      // A latched loop no longer starts the loops it stopped again.
      for (std::uint16_t& word : loop.stopGroup) {
        if (word & kStoppedEither) word = kInStopGroup;
      }
    }
  }
  if (performance.bankHeld) {
    if (std::any_of(std::begin(performance.keyHeld), std::end(performance.keyHeld),
                    [](std::int16_t held) { return held; })) {
      return;
    }
    performance.bankLatched = !performance.bankLatched;
  }
  if (performance.breakHeld) performance.breakLatched = !performance.breakLatched;
  if (effectSettings.pitchHeld == 1) performance.pitchLatched = !performance.pitchLatched;
}

void CSong::BreakPressed() {
  if (performance.breakHeld) {
    performance.breakReleaseSkip = 1;  // a second break key
    return;
  }
  performance.breakHeld = 1;
  if (performance.breakLatched) {
    if (performance.latchHeld) performance.breakLatched = 0;  // the break ends on release
    return;
  }
  if (performance.latchHeld) performance.breakLatched = 1;
  for (int n = 0; n < kLoops; ++n) performance.savedLatches[n] = directionTracks[n].latched ? 1 : 0;
  if (breakTrack.stopSongTrack == 1) songTrack.playState = kStopRequested;
  for (int n = 0; n < kLoops; ++n) {
    if (breakTrack.stopLoops[n] != 1 || performance.keyHeld[n]) continue;
    directionTracks[n].playState = kStopRequested;
    directionTracks[n].latched = 0;
  }
  breakTrack.playState = kStartRequested;
}

void CSong::BreakReleased() {
  if (performance.breakReleaseSkip) {
    performance.breakReleaseSkip = 0;
    return;
  }
  performance.breakHeld = 0;
  if (performance.breakLatched) return;
  for (int n = 0; n < kLoops; ++n) {
    if (performance.savedLatches[n] != 1) continue;
    directionTracks[n].playState = kPlaying;
    directionTracks[n].latched = 1;
  }
  if (songTrack.playState == kSilent) songTrack.playState = kStartRequested;
  breakTrack.playState = kStopRequested;
}

void CSong::PitchPressed() {
  effectSettings.pitchHeld = 1;
  if (performance.pitchLatched) {
    if (performance.latchHeld) performance.pitchLatched = 0;
    return;
  }
  if (performance.latchHeld) performance.pitchLatched = 1;
  if (effectSettings.pitchShiftEnabled == 1) synth.SetPitchShift(effectSettings.pitchShiftSteps);
}

void CSong::PitchReleased() {
  effectSettings.pitchHeld = 0;
  if (!performance.pitchLatched) synth.SetPitchShift(0);
}

void CSong::BankPressed() {
  performance.bankHeld = 1;
  if (performance.bankLatched) {
    if (performance.latchHeld) performance.bankLatched = 0;
    return;
  }
  if (performance.latchHeld) performance.bankLatched = 1;
  BankSwap();
}

void CSong::BankReleased() {
  performance.bankHeld = 0;
  if (!performance.bankLatched) BankSwap();
}

void CSong::BankSwap() {
  for (int n = 0; n < kLoops; ++n) {
    if (performance.keyHeld[n] != 1) continue;
    const int partner = n < 8 ? n + 8 : n - 8;
    if (performance.keyHeld[partner]) continue;
    CDirectionTrack& loop = directionTracks[n];
    // A loop moved up in this same scan is not moved back.
    if (n >= 8 && loop.playState == kStartRequested) continue;
    if (!loop.latched) loop.playState = kStopRequested;
    directionTracks[partner].playState = kStartRequested;
    performance.keyHeld[n] = 0;
    performance.keyHeld[partner] = 1;
  }
}

void CSong::EnginePass(std::uint32_t tick) {
  performance.noteOnThisPass = false;
  // The song track is kept free of the pitch shift when the song says so.
  const bool dry = songTrackDry && (effectSettings.pitchHeld || performance.pitchLatched);
  const std::int16_t shift = synth.pitchShift;
  if (dry) synth.SetPitchShift(0);
  const PlayResult songResult = PlayTrack(tick, songTrack);
  if (dry) synth.SetPitchShift(shift);
  PlayTrack(tick, breakTrack);
  for (int n = 0; n < kLoops; ++n) {
    PlayLoop(tick, n);
    if (performance.captureTracks[n].playState != kSilent)
      PlayTrack(tick, performance.captureTracks[n]);
  }
  const std::uint32_t ms = clock_->Milliseconds();
  if (performance.noteOnThisPass) {
    view_->ShowBeat(synth.SamplesPlaying(), tick % division, ms);
  } else {
    view_->ShowBeat(0, 0, ms);
  }
  if (songResult == kDataEnded || performance.stopRequested) Stop();
}

PlayResult CSong::PlayTrack(std::uint32_t tick, CTrack& track) {
  PassBuffer messages;
  const PlayResult result = track.Play(tick, messages);
  if (Sent(result)) SendToSynth(messages, tick);
  return result;
}

void CSong::PlayLoop(std::uint32_t tick, int n) {
  PassBuffer messages;
  directionTracks[n].PlayLoopTrack(tick, messages, PassBuffer::kLimit, companionTracks[n],
                                   performance.captureTracks[n]);
  if (messages.Length() > 0) SendToSynth(messages, tick);
}

void CSong::SendToSynth(const PassBuffer& messages, std::uint32_t tick) {
  int sounding = 0;
  for (const CDirectionTrack& loop : directionTracks) sounding += loop.playState != kSilent;
  // Never below silence: a negative scale would wrap to a loud level.
  synth.volumeScale = std::max(0.0f, 1.0f - gainStep * static_cast<float>(sounding));
  const std::uint8_t* bytes = messages.Data();
  const int length = messages.Length();
  for (int i = 0; i < length;) {
    const int kind = bytes[i] & 0xF0;
    if ((kind == kNoteOffStatus || kind == kNoteOnStatus) && i + 3 <= length) {
      const std::uint8_t channel = bytes[i] & 0x0F;
      const std::uint32_t due = messages.TickAt(i);
      synth.SetDueTime(due < tick ? performance.DueNs(due) : performance.passNs);
      if (kind == kNoteOffStatus) {
        synth.NoteOff(channel, bytes[i + 1], bytes[i + 2], tick);
      } else {
        synth.NoteOn(channel, bytes[i + 1], bytes[i + 2], tick);
        performance.noteOnThisPass = true;
      }
      i += 3;
    } else {
      ++i;
    }
  }
  synth.SetDueTime(SoundSystem::kDueNow);
}
