#pragma once

#include <cstdint>
#include <string>

#include "archive/ObArray.h"
#include "audio/Synth.h"
#include "document/MidiDelay.h"
#include "document/SongShape.h"
#include "document/SongSkin.h"
#include "engine/BreakTrack.h"
#include "engine/DirectionTrack.h"
#include "engine/MixSlot.h"
#include "engine/PassBuffer.h"
#include "engine/Performance.h"
#include "engine/PerformanceRules.h"
#include "engine/SongEvents.h"
#include "engine/SongView.h"
#include "engine/Track.h"
#include "memory/Pools.h"
#include "platform/Clock.h"
#include "screens/SongScreen.h"

class ClassRegistry;

// A song: what its file stores (tracks, samples, effect settings, the skin of the song screen,
// the song-wide settings) and what plays it (the synth, the song screen, the performance and
// the mix). It lives in the song pool with everything it owns, apart from its pictures, which
// are on the heap.
class CSong : public CObject, public InSongPool {
  DRAVIK_DECLARE_CLASS(CSong)

 public:
  static constexpr std::uint16_t kVersion = 9;

  CSong();
  ~CSong() override;
  CSong(const CSong&) = delete;
  CSong& operator=(const CSong&) = delete;

  // The whole song file in its fixed order. Loading clears loadComplete first and sets it
  // only at the very end: a track or picture that cannot be made ready stops the read early.
  void Persist(CArchive& archive) override;

  // The clock the performance follows, the screen it reports to and the program's key state,
  // which outlasts the song; by default the system's clock, no screen and a key state of the
  // song's own.
  void Attach(platform::Clock& clock, SongView& view, ProgramKeys& keys) {
    rules_.Attach(clock, view, keys);
  }

  // Performance. InitSound answers 0, or non-zero with the synth's error text.
  int InitSound(std::uint32_t window, const char* directory, std::uint16_t driverChoice);
  void ShutdownSound();
  // Starts a performance with the sound on: every track, the clock and the mix prepared, and
  // the song marked running.
  void StartPerformance();
  // The same on a shared timeline: the song takes its tempo, and tick 0 sounds on its next
  // bar line; the sound leaves the output `latencyNs` after its due time.
  void StartPerformanceOn(const platform::BeatTimeline& timeline, std::int64_t latencyNs);
  // A new tempo; while the song plays on its own clock the tick count goes on from where it
  // is at the new rate.
  void ChangeTempo(float bpm);
  // Takes the shared timeline's tempo, and while the song plays follows its beats: joined
  // during a performance, tick 0 moves to the bar line nearest the tick count (never back).
  void FollowTimeline(const platform::BeatTimeline& timeline, std::int64_t latencyNs);
  // The performance goes on on its own clock from where it is, at the song's tempo.
  void LeaveTimeline();
  void ResetTracks();
  void UpdateDisplayState() { rules_.UpdateDisplayState(); }
  std::uint32_t CurrentTick() const { return rules_.CurrentTick(); }
  // One event, handed to the performance's rules: the state changes it makes, its recording
  // into the mix, then one engine pass. Ignored while no performance runs.
  int HandleEvent(std::int16_t code, std::int16_t direction) {
    rules_.HandleEvent(code, direction);
    return 0;
  }
  // When the next engine pass is needed, in nanoseconds of the performance's clock: at the
  // first millisecond at which a track has an event due or a loop reaches its grid line, or at
  // the next millisecond when a start, a stop or a wrap waits for a pass. kNoPass while no
  // performance runs (or its clock cannot move).
  static constexpr std::int64_t kNoPass = PerformanceRules::kNoPass;
  std::int64_t NextPassNs() const { return rules_.NextPassNs(); }
  // The bank key is held or latched.
  bool BankActive() const { return performance.BankActive(); }
  // The song screen draws on `surface`.
  void AttachScreen(platform::Framebuffer& surface) { screen.Attach({mix, running}, surface); }
  // The show step after a load: every sample silenced, then the whole song screen drawn.
  void ShowSong();

  // The samples, in array order; each element is a CSample.
  CObArray samples;

  CTrack songTrack;
  CBreakTrack breakTrack;
  CDirectionTrack directionTracks[kLoops];
  CTrack companionTracks[kLoops];
  CTrack demoMixTrack;
  CMidiDelay effectSettings;
  CSongSkin skin;
  SongScreen screen;  // draws the skin
  CSynth synth;

  std::string label1 = "unnamed";
  std::string label2 = "unnamed";
  float tempo = 120.0f;
  float baseTempo = 120.0f;
  std::uint8_t reservedByte = 0;
  std::uint32_t songTrackDry = 0;
  std::uint8_t sampleFormatA = 1;
  std::uint8_t sampleFormatB = 0;
  std::uint16_t beatsPerBar = 4;
  std::uint16_t loopBars = 0;
  float gainStep = 0.0f;
  std::uint32_t division = kDivision;
  std::uint32_t loadComplete = 0;

  // Run-time state.
  Performance performance;
  MixSlot mix;
  std::uint32_t running = 0;
  std::uint16_t driverChoice = 0;
  std::uint32_t window = 0;

 private:
  void PersistPictures(CArchive& archive, bool& complete);
  // After the samples are read: validity, durations and shared data.
  void PrepareSamples();
  // Hands the playable samples to the synth.
  void RegisterSamples();

  // The performance's rules, playing on this song's tracks, synth, mix and performance.
  PerformanceRules rules_{{songTrack, breakTrack, directionTracks, companionTracks, effectSettings,
                           synth, mix, performance, running, songTrackDry, gainStep, division}};
};

// The classes that song files and mix files may name.
const ClassRegistry& SongClasses();

// Reads a song file into `song` through the archive the program reads songs with (its buffer
// size, its classes). Raises the archive's exceptions; `loadComplete` says whether the read
// got to its end.
void ReadSong(CFile& file, CSong& song);
// Writes `song` as a song file, the same way round.
void WriteSong(CFile& file, CSong& song);
