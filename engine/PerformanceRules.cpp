// The rules of a performance: what a key does to the loops, latch, break, bank and pitch
// shift, its recording into the mix, the engine pass that plays every track's due events, the
// clock that says which tick is due, and the end of the performance.

#include <algorithm>
#include <cmath>

#include "audio/SoundSystem.h"
#include "engine/PerformanceRules.h"
#include "midi/MidiStatus.h"

namespace {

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

void PerformanceRules::StartOn(const platform::BeatTimeline& timeline, std::int64_t latencyNs) {
  // Tick 0 sounds on the first bar line that its due time has not passed yet.
  const double startBeat =
      timeline.NextBarAt(clock_->Nanoseconds() + latencyNs, platform::LinkSession::kQuantum);
  performance.Follow(timeline, startBeat, latencyNs, songTrack.midiData.GetPpq());
}

std::uint32_t PerformanceRules::CurrentTick() const {
  // Nanoseconds only for a shared timeline: the song's own clock counts whole milliseconds.
  return performance.TickAt(clock_->Milliseconds(),
                            performance.Following() ? clock_->Nanoseconds() : 0);
}

void PerformanceRules::ChangeTempo(float tempo) {
  if (!running || performance.Following()) return;
  const std::uint32_t tick = CurrentTick();
  performance.ChangeRate(
      Performance::ClockFor(tempo, static_cast<std::uint16_t>(songTrack.midiData.GetPpq())), tick,
      clock_->Milliseconds());
}

void PerformanceRules::Follow(const platform::BeatTimeline& timeline, std::int64_t latencyNs) {
  if (!running) return;
  const std::uint32_t ppq = songTrack.midiData.GetPpq();
  double startBeat = performance.StartBeat();
  if (!performance.Following()) {
    // Joined while playing: tick 0 goes to the bar line that keeps the tick count nearest to
    // where it is; the clock holds when that puts it back.
    const double beatNow = timeline.BeatAt(clock_->Nanoseconds() + latencyNs);
    const double quantum = platform::LinkSession::kQuantum;
    startBeat =
        std::round((beatNow - static_cast<double>(CurrentTick()) / ppq) / quantum) * quantum;
  }
  performance.Follow(timeline, startBeat, latencyNs, ppq);
}

void PerformanceRules::Leave(float tempo) {
  if (!running || !performance.Following()) return;
  const std::uint32_t tick = CurrentTick();
  performance.Unfollow(
      Performance::ClockFor(tempo, static_cast<std::uint16_t>(songTrack.midiData.GetPpq())), tick,
      clock_->Milliseconds());
}

void PerformanceRules::HandleEvent(std::int16_t code, std::int16_t direction) {
  if (!running) return;
  const std::uint32_t tick = CurrentTick();
  mix.Passed(tick);
  if (code == SongEvent::kTick) {
    // On a shared timeline nothing plays before the bar line of tick 0.
    if (performance.Following() && performance.BeforeStart(clock_->Nanoseconds())) return;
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
    if (!midi::IsNoteOn(message[0]) && !midi::IsNoteOff(message[0])) continue;
    KeyEvent(message[1], midi::IsNoteOn(message[0]) ? KeyDirection::kDown : KeyDirection::kUp, tick,
             performance.DueNs(tick));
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
  performance.recordEvent.SetStatus(direction == KeyDirection::kDown ? midi::kNoteOn
                                                                     : midi::kNoteOff);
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
  const bool down = direction == KeyDirection::kDown;
  if (code >= 0 && code < kLoops) {
    down ? LoopPressed(code) : LoopReleased(code);
  } else {
    switch (code) {
      case SongEvent::kLatch:
        if (down) {
          LatchPressed();
        } else {
          performance.latchHeld = false;
        }
        break;
      case SongEvent::kBreak:
        down ? BreakPressed() : BreakReleased();
        break;
      case SongEvent::kPitchShift:
        down ? PitchPressed() : PitchReleased();
        break;
      case SongEvent::kBank:
        down ? BankPressed() : BankReleased();
        break;
      case SongEvent::kStop:
        performance.stopRequested = true;
        break;
      case SongEvent::kScreenToggle:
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
  if (!performance.breakHeld && loop.latched && loop.playState != PlayState::silent) return;
  loop.playState = PlayState::startRequested;
  for (int m = 0; m < kLoops; ++m) {
    CDirectionTrack& other = directionTracks[m];
    if (!(loop.stopGroup[m] & StopGroupBits::kInStopGroup) || other.playState == PlayState::silent)
      continue;
    if (other.latched) {
      loop.stopGroup[m] |= StopGroupBits::kStoppedLatched;
      other.latched = 0;
    } else {
      loop.stopGroup[m] |= StopGroupBits::kStoppedUnlatched;
    }
    other.playState = PlayState::stopRequested;
  }
}

void PerformanceRules::LoopReleased(int n) {
  // The bank moved the held mark while the key was down: the pressed loop is eight away.
  const int k = performance.keyHeld[n] ? n : BankPartner(n);
  CDirectionTrack& loop = directionTracks[k];
  performance.currentLoop = static_cast<std::int16_t>(k);
  performance.keyHeld[k] = false;
  if (loop.latched || loop.playState == PlayState::silent) return;
  loop.playState = PlayState::stopRequested;
  // Restart the loops this one stopped.
  for (int m = 0; m < kLoops; ++m) {
    std::uint16_t& word = loop.stopGroup[m];
    CDirectionTrack& other = directionTracks[m];
    if (word & StopGroupBits::kStoppedLatched) {
      other.playState = PlayState::startRequested;
      other.latched = 1;
      word = StopGroupBits::kInStopGroup;
    } else if (word & StopGroupBits::kStoppedUnlatched) {
      if (!performance.keyHeld[m]) return;
      other.playState = PlayState::startRequested;
      word = StopGroupBits::kInStopGroup;
    }
  }
}

void PerformanceRules::LatchPressed() {
  performance.latchHeld = true;
  for (int n = 0; n < kLoops; ++n) {
    CDirectionTrack& loop = directionTracks[n];
    if (!performance.keyHeld[n] || loop.playState == PlayState::silent) continue;
    if (loop.latched) {
      loop.latched = 0;
    } else {
      loop.latched = 1;
      // A latched loop no longer starts the loops it stopped again.
      for (std::uint16_t& word : loop.stopGroup) {
        if (word & StopGroupBits::kStoppedEither) word = StopGroupBits::kInStopGroup;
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
  if (breakTrack.stopSongTrack == 1) songTrack.playState = PlayState::stopRequested;
  for (int n = 0; n < kLoops; ++n) {
    if (breakTrack.stopLoops[n] != 1 || performance.keyHeld[n]) continue;
    directionTracks[n].playState = PlayState::stopRequested;
    directionTracks[n].latched = 0;
  }
  breakTrack.playState = PlayState::startRequested;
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
    directionTracks[n].playState = PlayState::playing;
    directionTracks[n].latched = 1;
  }
  if (songTrack.playState == PlayState::silent) songTrack.playState = PlayState::startRequested;
  breakTrack.playState = PlayState::stopRequested;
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
    const int partner = BankPartner(n);
    if (performance.keyHeld[partner]) continue;
    CDirectionTrack& loop = directionTracks[n];
    // A loop moved up in this same scan is not moved back.
    if (n >= kBankOffset && loop.playState == PlayState::startRequested) continue;
    if (!loop.latched) loop.playState = PlayState::stopRequested;
    directionTracks[partner].playState = PlayState::startRequested;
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
    if (performance.captureTracks[n].playState != PlayState::silent)
      PlayTrack(tick, performance.captureTracks[n]);
  }
  const std::uint32_t ms = clock_->Milliseconds();
  if (performance.noteOnThisPass) {
    view_->ShowBeat(synth.SamplesPlaying(), tick % division, ms);
  } else {
    view_->ShowBeat(0, 0, ms);
  }
  if (songResult == PlayResult::dataEnded || performance.stopRequested) Stop();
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
  for (const CDirectionTrack& loop : directionTracks)
    sounding += loop.playState != PlayState::silent;
  // Never below silence: a negative scale would wrap to a loud level.
  synth.volumeScale = std::max(0.0f, 1.0f - gainStep * static_cast<float>(sounding));
  const std::uint8_t* bytes = messages.Data();
  const int length = messages.Length();
  for (int i = 0; i < length;) {
    const bool on = midi::IsNoteOn(bytes[i]);
    if ((on || midi::IsNoteOff(bytes[i])) && i + 3 <= length) {
      const std::uint8_t channel = midi::Channel(bytes[i]);
      const std::uint32_t due = messages.TickAt(i);
      synth.SetDueTime(due < tick ? performance.DueNs(due) : performance.passNs);
      if (on) {
        synth.NoteOn(channel, bytes[i + 1], bytes[i + 2], tick);
        performance.noteOnThisPass = true;
      } else {
        synth.NoteOff(channel, bytes[i + 1], bytes[i + 2], tick);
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
    } else if (track.playState != PlayState::silent) {
      soon = true;  // data that does not loop has ended: the next pass makes it silent
    }
  };
  auto requested = [&](const CTrack& track) {
    soon = soon || track.playState == PlayState::startRequested ||
           track.playState == PlayState::stopRequested;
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
      soon = soon || loop.playState != PlayState::silent;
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
    if (capture.playState != PlayState::silent) {
      walk(capture);
      requested(capture);
    }
  }
  if (mix.Playing() && mix.Track()) walk(*mix.Track());

  const std::int64_t now = clock_->Nanoseconds();
  const std::int64_t nextMs = (now / 1000000 + 1) * 1000000;
  // A performance that waits for the bar line of its tick 0 makes its first pass there.
  if (p.BeforeStart(now)) return p.DueNs(0);
  if (soon || !p.Moves()) return soon ? nextMs : kNoPass;
  if (due <= CurrentTick()) return nextMs;
  return p.ReachesNs(due);
}

void PerformanceRules::UpdateDisplayState() {
  Performance& p = performance;
  std::int16_t(&state)[SongView::kDisplayValues] = p.displayState;
  for (int n = 0; n < kLoops; ++n) {
    const CDirectionTrack& loop = directionTracks[n];
    state[n] = loop.latched && !p.keyHeld[n] ? SongView::kLoopLatched : StateValue(loop.playState);
  }
  state[SongView::kSongTrackSlot] = StateValue(songTrack.playState);
  state[SongView::kBreakTrackSlot] = StateValue(breakTrack.playState);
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
