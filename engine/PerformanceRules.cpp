// The rules of a performance: what a key does to the loops, latch, break, bank and pitch
// shift, its recording into the mix, the engine pass that plays every track's due events, the
// clock that says which tick is due, and the end of the performance.

#include <algorithm>

#include "audio/SoundSystem.h"
#include "engine/PerformanceRules.h"

namespace {

constexpr int kNoteOnStatus = 0x90;
constexpr int kNoteOffStatus = 0x80;
constexpr std::uint8_t kRecordedVelocity = 64;

}  // namespace

PerformanceRules::PerformanceRules(const PerformanceStage& stage)
    : PerformanceStage(stage), clock_(&platform::SystemClock()) {
  static NoSongView noView;
  view_ = &noView;
}

void PerformanceRules::Start() {
  mix.Begin(songTrack.midiData.GetPpq(), *view_);
  view_->LightPlay();
  const std::int64_t now = clock_->Nanoseconds();
  performance.startTime = static_cast<std::uint32_t>(now / 1000000);
  performance.startNs = now / 1000000 * 1000000;
  running = 1;
}

std::uint32_t PerformanceRules::CurrentTick() const {
  // In 64 bits: a 32-bit product wraps after about five hours of one performance.
  const std::uint64_t elapsed =
      static_cast<std::uint32_t>(clock_->Milliseconds() - performance.startTime);
  return static_cast<std::uint32_t>((elapsed * performance.tickRate) >> 8);
}

void PerformanceRules::HandleEvent(std::int16_t code, std::int16_t direction) {
  if (!running) return;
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
    return;
  }
  // What a key sets off sounds at once, as soon as the output allows.
  KeyEvent(code, direction, tick, SoundSystem::kDueNow);
}

void PerformanceRules::ReplayMix(std::uint32_t tick) {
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

void PerformanceRules::KeyEvent(std::int16_t code, std::int16_t direction, std::uint32_t tick,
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

void PerformanceRules::Record(std::int16_t code, std::int16_t direction, std::uint32_t tick) {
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

void PerformanceRules::Act(std::int16_t code, std::int16_t direction) {
  const bool down = direction == kKeyDown;
  if (code >= 0 && code < kLoops) {
    down ? LoopPressed(code) : LoopReleased(code);
  } else {
    switch (code) {
      case kLatch:
        if (down) {
          LatchPressed();
        } else {
          performance.latchHeld = false;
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
        performance.stopRequested = true;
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

void PerformanceRules::LoopPressed(int n) {
  CDirectionTrack& loop = directionTracks[n];
  performance.currentLoop = static_cast<std::int16_t>(n);
  performance.keyHeld[n] = true;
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

void PerformanceRules::LoopReleased(int n) {
  // The bank moved the held mark while the key was down: the pressed loop is eight away.
  const int k = performance.keyHeld[n] ? n : n < 8 ? n + 8 : n - 8;
  CDirectionTrack& loop = directionTracks[k];
  performance.currentLoop = static_cast<std::int16_t>(k);
  performance.keyHeld[k] = false;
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
      if (!performance.keyHeld[m]) return;
      other.playState = kStartRequested;
      word = kInStopGroup;
    }
  }
}

void PerformanceRules::LatchPressed() {
  performance.latchHeld = true;
  for (int n = 0; n < kLoops; ++n) {
    CDirectionTrack& loop = directionTracks[n];
    if (!performance.keyHeld[n] || loop.playState == kSilent) continue;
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
                    [](bool held) { return held; })) {
      return;
    }
    performance.bankLatched = !performance.bankLatched;
  }
  if (performance.breakHeld) performance.breakLatched = !performance.breakLatched;
  if (effectSettings.pitchHeld == 1) performance.pitchLatched = !performance.pitchLatched;
}

void PerformanceRules::BreakPressed() {
  if (performance.breakHeld) {
    keys_->breakReleaseSkip = true;  // a second break key
    return;
  }
  performance.breakHeld = true;
  if (performance.breakLatched) {
    if (performance.latchHeld) performance.breakLatched = false;  // the break ends on release
    return;
  }
  if (performance.latchHeld) performance.breakLatched = true;
  for (int n = 0; n < kLoops; ++n) performance.savedLatches[n] = directionTracks[n].latched != 0;
  if (breakTrack.stopSongTrack == 1) songTrack.playState = kStopRequested;
  for (int n = 0; n < kLoops; ++n) {
    if (breakTrack.stopLoops[n] != 1 || performance.keyHeld[n]) continue;
    directionTracks[n].playState = kStopRequested;
    directionTracks[n].latched = 0;
  }
  breakTrack.playState = kStartRequested;
}

void PerformanceRules::BreakReleased() {
  if (keys_->breakReleaseSkip) {
    keys_->breakReleaseSkip = false;
    return;
  }
  performance.breakHeld = false;
  if (performance.breakLatched) return;
  for (int n = 0; n < kLoops; ++n) {
    if (!performance.savedLatches[n]) continue;
    directionTracks[n].playState = kPlaying;
    directionTracks[n].latched = 1;
  }
  if (songTrack.playState == kSilent) songTrack.playState = kStartRequested;
  breakTrack.playState = kStopRequested;
}

void PerformanceRules::PitchPressed() {
  effectSettings.pitchHeld = 1;
  if (performance.pitchLatched) {
    if (performance.latchHeld) performance.pitchLatched = false;
    return;
  }
  if (performance.latchHeld) performance.pitchLatched = true;
  if (effectSettings.pitchShiftEnabled == 1) synth.SetPitchShift(effectSettings.pitchShiftSteps);
}

void PerformanceRules::PitchReleased() {
  effectSettings.pitchHeld = 0;
  if (!performance.pitchLatched) synth.SetPitchShift(0);
}

void PerformanceRules::BankPressed() {
  performance.bankHeld = true;
  if (performance.bankLatched) {
    if (performance.latchHeld) performance.bankLatched = false;
    return;
  }
  if (performance.latchHeld) performance.bankLatched = true;
  BankSwap();
}

void PerformanceRules::BankReleased() {
  performance.bankHeld = false;
  if (!performance.bankLatched) BankSwap();
}

void PerformanceRules::BankSwap() {
  for (int n = 0; n < kLoops; ++n) {
    if (!performance.keyHeld[n]) continue;
    const int partner = n < 8 ? n + 8 : n - 8;
    if (performance.keyHeld[partner]) continue;
    CDirectionTrack& loop = directionTracks[n];
    // A loop moved up in this same scan is not moved back.
    if (n >= 8 && loop.playState == kStartRequested) continue;
    if (!loop.latched) loop.playState = kStopRequested;
    directionTracks[partner].playState = kStartRequested;
    performance.keyHeld[n] = false;
    performance.keyHeld[partner] = true;
  }
}

void PerformanceRules::EnginePass(std::uint32_t tick) {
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

PlayResult PerformanceRules::PlayTrack(std::uint32_t tick, CTrack& track) {
  PassBuffer messages;
  const PlayResult result = track.Play(tick, messages);
  if (Sent(result)) SendToSynth(messages, tick);
  return result;
}

void PerformanceRules::PlayLoop(std::uint32_t tick, int n) {
  PassBuffer messages;
  directionTracks[n].PlayLoopTrack(tick, messages, PassBuffer::kLimit, companionTracks[n],
                                   performance.captureTracks[n]);
  if (messages.Length() > 0) SendToSynth(messages, tick);
}

void PerformanceRules::SendToSynth(const PassBuffer& messages, std::uint32_t tick) {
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

std::int64_t PerformanceRules::NextPassNs() const {
  if (!running) return kNoPass;
  const Performance& p = performance;
  bool soon = p.stopRequested || songTrack.endOfData == 1;
  std::uint32_t due = 0xFFFFFFFF;
  // Every track walks its events in the passes, sounding or not; data that ended wraps, and a
  // start or stop is served, in the next pass.
  auto walk = [&](const CTrack& track) {
    if (track.endOfData == 0) {
      due = std::min(due, track.curTicks);
    } else if (track.loops == 1 && track.loopLength != 0) {
      soon = true;
    } else if (track.playState != kSilent) {
      soon = true;  // data that does not loop has ended: the next pass makes it silent
    }
  };
  auto requested = [&](const CTrack& track) {
    soon = soon || track.playState == kStartRequested || track.playState == kStopRequested;
  };
  walk(songTrack);
  requested(songTrack);
  walk(breakTrack);
  requested(breakTrack);
  for (int n = 0; n < kLoops; ++n) {
    const CDirectionTrack& loop = directionTracks[n];
    if (loop.endOfData == 0) {
      walk(loop);
    } else if (loop.loops != 1) {
      // Its data, which does not loop, has ended: the next pass stops it.
      soon = soon || loop.playState != kSilent;
    } else {
      soon = soon || loop.loopLength != 0;  // a loop of no length rests at its end
    }
    walk(companionTracks[n]);
    requested(companionTracks[n]);
    // A loop waiting for its grid line starts there; any other request is served at once.
    if (loop.waiting) {
      due = std::min(due, loop.waitStart + loop.savedDistance);
    } else {
      requested(loop);
    }
    if (IsPhrase(loop.trackType) && loop.firstCapture) soon = true;
    const CTrack& capture = p.captureTracks[n];
    if (capture.playState != kSilent) {
      walk(capture);
      requested(capture);
    }
  }
  if (mix.Playing() && mix.Track()) walk(*mix.Track());

  const std::int64_t now = clock_->Nanoseconds();
  const std::int64_t nextMs = (now / 1000000 + 1) * 1000000;
  if (soon || p.tickRate == 0) return soon ? nextMs : kNoPass;
  if (due <= CurrentTick()) return nextMs;
  // The first whole millisecond at which the clock has reached the tick.
  const std::uint64_t ms = (std::uint64_t{due} * 256 + p.tickRate - 1) / p.tickRate;
  return p.startNs + static_cast<std::int64_t>(ms) * 1000000;
}

void PerformanceRules::UpdateDisplayState() {
  Performance& p = performance;
  std::int16_t(&state)[SongView::kDisplayValues] = p.displayState;
  for (int n = 0; n < kLoops; ++n) {
    const CDirectionTrack& loop = directionTracks[n];
    state[n] = loop.latched && !p.keyHeld[n] ? SongView::kLoopLatched : loop.playState;
  }
  state[SongView::kSongTrackSlot] = songTrack.playState;
  state[SongView::kBreakTrackSlot] = breakTrack.playState;
  state[SongView::kPitchSlot] = effectSettings.pitchHeld || p.pitchLatched;
  state[SongView::kBankSlot] = p.BankActive();
  state[SongView::kBreakSlot] = p.BreakActive();
  state[SongView::kLatchSlot] = p.latchHeld;
}

void PerformanceRules::Stop() {
  synth.ShutdownSound();
  running = 0;
  mix.Finish();
  view_->ForgetIndicators();
}
