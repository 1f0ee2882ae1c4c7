#pragma once

#include <cstdint>
#include <string>

#include "audio/Synth.h"
#include "document/MidiDelay.h"
#include "document/archive/ObArray.h"
#include "engine/BreakTrack.h"
#include "engine/DirectionTrack.h"
#include "engine/Track.h"
#include "memory/Pools.h"
#include "screens/SongUI.h"

class ClassRegistry;

// A song: its tracks, samples, effect settings, the song screen's pictures and rectangles,
// and the song-wide settings. It lives in the song pool with everything it owns, apart from
// its pictures, which are on the heap.
class CSong : public CObject, public InSongPool {
  DRAVIK_DECLARE_CLASS(CSong)

 public:
  static constexpr std::uint16_t kVersion = 9;
  static constexpr int kLoops = 16;
  static constexpr std::uint32_t kDivision = 480;

  CSong() = default;
  ~CSong() override;
  CSong(const CSong&) = delete;
  CSong& operator=(const CSong&) = delete;

  // The whole song file in its fixed order. Loading clears loadComplete first and sets it
  // only at the very end: a track or picture that cannot be made ready stops the read early.
  void Persist(CArchive& archive) override;

  // The samples, in array order; each element is a CSample.
  CObArray samples;

  CTrack songTrack;
  CBreakTrack breakTrack;
  CDirectionTrack directionTracks[kLoops];
  CTrack companionTracks[kLoops];
  CTrack demoMixTrack;
  CMidiDelay effectSettings;
  CSongUI songUI;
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

 private:
  void PersistPictures(CArchive& archive, bool& complete);
  // After the samples are read: validity, durations and shared data.
  void PrepareSamples();
  // Hands the playable samples to the synth.
  void RegisterSamples();
};

// The classes that song files and mix files may name.
const ClassRegistry& SongClasses();
