// The song at run time: its sound output, and the start of a performance.

#include <cstring>

#include "document/Sample.h"
#include "song/Song.h"

namespace {

// The voice limit a song gets when its stored one is below one voice.
constexpr float kDefaultVoices = 32.0f;

}  // namespace

int CSong::InitSound(std::uint32_t windowId, const char* directory, std::uint16_t choice) {
  driverChoice = choice;
  window = windowId;
  // Window and choice are kept on the song; the synth's false becomes 1, and the caller reads the
  // error text from the synth.
  return synth.InitSound(windowId, sampleFormatA, sampleFormatB, directory, choice) ? 0 : 1;
}

void CSong::ShutdownSound() {
  synth.ShutdownSound();
}

void CSong::ShowSong() {
  for (std::size_t i = 0; i < samples.GetSize(); ++i) {
    // Every element is a CSample, because loading throws on null slots, so the cast needs no
    // check.
    static_cast<CSample*>(samples.GetAt(i))->SetVolume(0);
  }
  screen.ShowAll();
}

void CSong::StartPerformance() {
  // The steps run in this order so that rules_.Start, which comes last, sees the reset tracks, the
  // new clock and the voice limit.
  performance.Reset();
  ResetTracks();
  rules_.UpdateDisplayState();
  // The level meter follows the song's effect settings.
  screen.meter.beatWindow = static_cast<std::uint16_t>(effectSettings.beatWindow);
  screen.meter.decay = effectSettings.meterDecay;

  const Performance::Clock clock =
      Performance::ClockFor(tempo, static_cast<std::uint16_t>(songTrack.midiData.GetPpq()));
  performance.tickPeriod = clock.tickPeriod;
  performance.tickRate = clock.tickRate;

  effectSettings.pitchHeld = 0;
  synth.SetPitchShift(0);

  std::int32_t limitBits;
  // Compares bit patterns: any negative value has its sign bit set and so reads as a negative
  // integer, and any value under 1.0 has smaller bits, so both cases, for example -3 or 0.5,
  // become 32 voices.
  std::memcpy(&limitBits, &effectSettings.voiceLimit, sizeof limitBits);
  std::int32_t oneBits;
  const float one = 1.0f;
  std::memcpy(&oneBits, &one, sizeof oneBits);
  if (limitBits < oneBits) effectSettings.voiceLimit = kDefaultVoices;
  const float voices = effectSettings.voiceLimit;
  // Truncates: 40.7 gives 40 voices, and 65536 or more is held at 0xFFFF.
  synth.maxVoices = voices < 65536.0f ? static_cast<std::uint16_t>(voices) : 0xFFFF;

  rules_.Start();
}

void CSong::StartPerformanceOn(const platform::BeatTimeline& timeline, std::int64_t latencyNs) {
  // The tempo is set before StartPerformance so that its clock is built at the timeline's tempo.
  tempo = static_cast<float>(timeline.tempo);
  StartPerformance();
  rules_.StartOn(timeline, latencyNs);
}

void CSong::ChangeTempo(float bpm) {
  tempo = bpm;
  rules_.ChangeTempo(tempo);
}

void CSong::FollowTimeline(const platform::BeatTimeline& timeline, std::int64_t latencyNs) {
  tempo = static_cast<float>(timeline.tempo);
  rules_.Follow(timeline, latencyNs);
}

void CSong::LeaveTimeline() {
  rules_.Leave(tempo);
}

void CSong::ResetTracks() {
  auto loop = [this](CTrack& track) {
    // Without loopBars, SetLoop is not called and the tracks are left as they are.
    if (loopBars != 0) track.SetLoop(loopBars, beatsPerBar);
  };
  songTrack.playState = PlayState::playing;
  songTrack.Rewind(0);
  songTrack.chanOverride = 0;
  loop(songTrack);
  // Only the song track starts playing; the break track and every direction loop begin silent.
  breakTrack.playState = PlayState::silent;
  breakTrack.Rewind(0);
  loop(breakTrack);
  for (int n = 0; n < kLoops; ++n) {
    CDirectionTrack& direction = directionTracks[n];
    direction.playState = PlayState::silent;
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
    // The companion copies its direction track's channel, velocity and ring settings, so both
    // sound alike.
    companion.midiChan = direction.midiChan;
    companion.velocityOffset = direction.velocityOffset;
    companion.ringOnNoteOff = direction.ringOnNoteOff;
    companion.ringOnStop = direction.ringOnStop;
    loop(companion);
    companion.playState =
        HasCompanion(direction.companionMode) ? PlayState::playing : PlayState::silent;

    CTrack& capture = performance.captureTracks[n];
    capture.playState = PlayState::silent;
    capture.ForgetNotes();  // what it sounded ended with the last performance's output
    capture.chanOverride = direction.chanOverride;
    capture.midiChan = direction.midiChan;
    capture.ringOnNoteOff = direction.ringOnNoteOff;
    capture.ringOnStop = direction.ringOnStop;
    capture.velocityOffset = direction.velocityOffset;
    // A capture track loops unless its direction track is a one-shot.
    capture.loops = IsOneShot(direction.trackType) ? 0 : 1;
    capture.endOfData = 0;
    capture.midiData.BeginWrite(0, 1, kDivision);
  }
}
