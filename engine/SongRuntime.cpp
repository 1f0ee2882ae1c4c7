// The song at run time: starting a performance, its clock, and its end.

#include <cstring>

#include "document/Sample.h"
#include "document/Song.h"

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
  const std::uint64_t elapsed = static_cast<std::uint32_t>(clock_->Milliseconds() - startTime);
  return static_cast<std::uint32_t>((elapsed * tickRate) >> 8);
}

void CSong::SetMixTrack(CTrack* track, bool owned) {
  if (mixTrack && mixTrack != track && !mixNotOwned) delete mixTrack;
  mixTrack = track;
  mixNotOwned = owned ? 0 : 1;
}

void CSong::ShowSong() {
  for (std::size_t i = 0; i < samples.GetSize(); ++i) {
    static_cast<CSample*>(samples.GetAt(i))->SetVolume(0);
  }
  songUI.ShowAll();
}

void CSong::StartPerformance() {
  ResetTracks();
  UpdateDisplayState();
  // The level meter follows the song's effect settings.
  songUI.beatWindow = static_cast<std::uint16_t>(effectSettings.beatWindow);
  songUI.meterDecay = effectSettings.meterDecay;

  // Milliseconds per tick, then ticks per millisecond, each in single precision: at 120 beats
  // per minute and 480 ticks per beat the rate is 245 (0.957 ticks per millisecond).
  const float ticksPerBeat =
      static_cast<float>(static_cast<std::uint16_t>(songTrack.midiData.GetPpq()));
  tickPeriod = 60000.0f / (ticksPerBeat * tempo);
  const float ticksPerMs = 1.0f / tickPeriod;
  const float rate = ticksPerMs * 256.0f;
  // A tempo or division that gives no usable rate keeps the song at its start.
  tickRate = rate >= 0.0f && rate < 4294967296.0f ? static_cast<std::uint32_t>(rate) : 0;

  std::memset(keyHeld, 0, sizeof keyHeld);
  std::memset(savedLatches, 0, sizeof savedLatches);
  currentLoop = -1;
  latchHeld = breakHeld = breakLatched = bankHeld = bankLatched = pitchLatched = 0;
  effectSettings.pitchHeld = 0;
  synth.SetPitchShift(0);
  stopRequested = 0;

  std::int32_t limitBits;
  std::memcpy(&limitBits, &effectSettings.voiceLimit, sizeof limitBits);
  std::int32_t oneBits;
  const float one = 1.0f;
  std::memcpy(&oneBits, &one, sizeof oneBits);
  if (limitBits < oneBits) effectSettings.voiceLimit = kDefaultVoices;
  const float voices = effectSettings.voiceLimit;
  synth.maxVoices = voices < 65536.0f ? static_cast<std::uint16_t>(voices) : 0xFFFF;

  auto preparePlayback = [this] {
    if (mixTrack && mixTrack->midiData.Size() > 4) {
      mixFlags |= kMixPlayback;
      mixTrack->playState = kPlaying;
      mixTrack->Rewind(0);
    } else {
      mixFlags &= ~kMixPlayback;
    }
  };
  preparePlayback();
  if (mixFlags & kMixRecording) {
    mixFlags &= ~kMixPlayback;  // recording and playback never run together
    recordTrack = new CTrack;
    if (recordTrack) {
      view_->LightRecord();
      recordTrack->midiData.BeginWrite(0, 1, songTrack.midiData.GetPpq());
      mixModified = 1;
    } else {
      // The pool has no room for a new mix (it said so): this performance plays the mix
      // there is instead of recording, and nothing of it is lost.
      mixFlags &= ~kMixRecording;
      preparePlayback();
    }
  }
  view_->LightPlay();
  startTime = clock_->Milliseconds();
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

    CTrack& capture = captureTracks[n];
    capture.playState = kSilent;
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
  for (int n = 0; n < kLoops; ++n) {
    const CDirectionTrack& loop = directionTracks[n];
    displayState[n] = loop.latched && !keyHeld[n] ? SongView::kLoopLatched : loop.playState;
  }
  displayState[SongView::kSongTrackSlot] = songTrack.playState;
  displayState[SongView::kBreakTrackSlot] = breakTrack.playState;
  displayState[SongView::kPitchSlot] = effectSettings.pitchHeld || pitchLatched;
  displayState[SongView::kBankSlot] = BankActive();
  displayState[SongView::kBreakSlot] = breakHeld || breakLatched;
  displayState[SongView::kLatchSlot] = static_cast<std::int16_t>(latchHeld);
}

void CSong::Stop() {
  ShutdownSound();
  running = 0;
  if (mixFlags & kMixRecording) {
    if (mixTrack && !mixNotOwned) delete mixTrack;
    if (recordTrack) {
      recordTrack->midiData.EndWrite();
      // A recording plays once: without a loop length it would start again at once, every
      // pass, once its last event had played.
      recordTrack->loops = 0;
    }
    mixTrack = recordTrack;  // the new recording replaces the mix
    mixNotOwned = 0;
    recordTrack = nullptr;
  }
  mixFlags = 0;  // recording must be armed again for the next run
  view_->ForgetIndicators();
}
