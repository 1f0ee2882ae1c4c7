// The song at run time: starting a performance, its clock, and its end.

#include <algorithm>
#include <cstring>

#include "document/Sample.h"
#include "song/Song.h"

namespace {

constexpr float kDefaultVoices = 32.0f;

}  // namespace

int CSong::InitSound(std::uint32_t windowId, const char* directory, std::uint16_t choice) {
  driverChoice = choice;
  window = windowId;
  return synth.InitSound(windowId, sampleFormatA, sampleFormatB, directory, choice) ? 0 : 1;
}

void CSong::ShutdownSound() {
  synth.ShutdownSound();
}

std::uint32_t CSong::CurrentTick() {
  // In 64 bits: a 32-bit product wraps after about five hours of one performance.
  const std::uint64_t elapsed =
      static_cast<std::uint32_t>(clock_->Milliseconds() - performance.startTime);
  return static_cast<std::uint32_t>((elapsed * performance.tickRate) >> 8);
}

std::int64_t CSong::NextPassNs() {
  if (!running) return kNoPass;
  const Performance& p = performance;
  bool soon = p.stopRequested != 0 || songTrack.endOfData == 1;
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

void CSong::ShowSong() {
  for (std::size_t i = 0; i < samples.GetSize(); ++i) {
    static_cast<CSample*>(samples.GetAt(i))->SetVolume(0);
  }
  songUI.ShowAll();
}

void CSong::StartPerformance() {
  performance.Reset();
  ResetTracks();
  UpdateDisplayState();
  // The level meter follows the song's effect settings.
  songUI.beatWindow = static_cast<std::uint16_t>(effectSettings.beatWindow);
  songUI.meterDecay = effectSettings.meterDecay;

  const Performance::Clock clock =
      Performance::ClockFor(tempo, static_cast<std::uint16_t>(songTrack.midiData.GetPpq()));
  performance.tickPeriod = clock.tickPeriod;
  performance.tickRate = clock.tickRate;

  effectSettings.pitchHeld = 0;
  synth.SetPitchShift(0);

  std::int32_t limitBits;
  std::memcpy(&limitBits, &effectSettings.voiceLimit, sizeof limitBits);
  std::int32_t oneBits;
  const float one = 1.0f;
  std::memcpy(&oneBits, &one, sizeof oneBits);
  if (limitBits < oneBits) effectSettings.voiceLimit = kDefaultVoices;
  const float voices = effectSettings.voiceLimit;
  synth.maxVoices = voices < 65536.0f ? static_cast<std::uint16_t>(voices) : 0xFFFF;

  mix.Begin(songTrack.midiData.GetPpq(), *view_);
  view_->LightPlay();
  const std::int64_t now = clock_->Nanoseconds();
  performance.startTime = static_cast<std::uint32_t>(now / 1000000);
  performance.startNs = now / 1000000 * 1000000;
  running = 1;
}

void CSong::ResetTracks() {
  auto loop = [this](CTrack& track) {
    if (loopBars != 0) track.SetLoop(loopBars, beatsPerBar);
  };
  songTrack.playState = kPlaying;
  songTrack.Rewind(0);
  songTrack.chanOverride = 0;
  loop(songTrack);
  breakTrack.playState = kSilent;
  breakTrack.Rewind(0);
  loop(breakTrack);
  for (int n = 0; n < kLoops; ++n) {
    CDirectionTrack& direction = directionTracks[n];
    direction.playState = kSilent;
    direction.RewindLoop(0);
    // Nothing is owed from the last performance: a memory still sounding when it stopped was
    // silenced with the sound output, and a loop that waits for owed note-offs never starts.
    direction.memoryPlaying = 0;
    direction.latched = 0;
    direction.firstCapture = 1;
    direction.waiting = 0;
    direction.loopIndex = static_cast<std::uint16_t>(n);
    loop(direction);

    CTrack& companion = companionTracks[n];
    companion.Rewind(0);
    companion.midiChan = direction.midiChan;
    companion.velocityOffset = direction.velocityOffset;
    companion.ringOnNoteOff = direction.ringOnNoteOff;
    companion.ringOnStop = direction.ringOnStop;
    loop(companion);
    companion.playState = HasCompanion(direction.companionMode) ? kPlaying : kSilent;

    CTrack& capture = performance.captureTracks[n];
    capture.playState = kSilent;
    capture.ForgetNotes();  // what it sounded ended with the last performance's output
    capture.chanOverride = direction.chanOverride;
    capture.midiChan = direction.midiChan;
    capture.ringOnNoteOff = direction.ringOnNoteOff;
    capture.ringOnStop = direction.ringOnStop;
    capture.velocityOffset = direction.velocityOffset;
    capture.loops = IsOneShot(direction.trackType) ? 0 : 1;
    capture.endOfData = 0;
    capture.midiData.BeginWrite(0, 1, 480);
  }
}

void CSong::UpdateDisplayState() {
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
  state[SongView::kLatchSlot] = static_cast<std::int16_t>(p.latchHeld);
}

void CSong::Stop() {
  ShutdownSound();
  running = 0;
  mix.Finish();
  view_->ForgetIndicators();
}
