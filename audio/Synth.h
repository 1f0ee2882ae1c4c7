#pragma once

#include <cstdint>

#include "archive/Object.h"
#include "memory/Pools.h"

class CObArray;
class CSample;
class SoundSystem;

// Told of every note message that reaches the synth, before it acts on it: traces and tests.
class NoteObserver {
 public:
  virtual ~NoteObserver() = default;
  virtual void NoteOn(std::uint8_t channel, std::uint8_t key, std::uint8_t velocity,
                      std::uint32_t time) = 0;
  virtual void NoteOff(std::uint8_t channel, std::uint8_t key, std::uint8_t velocity,
                       std::uint32_t time) = 0;
};

// The song's sample player: maps (channel, key) to samples, starts and stops them through the
// sound system as note messages arrive, transposes them by a global pitch shift, scales their
// loudness and caps the number sounding at once. Main thread only.
class CSynth : public CObject, public InSongPool {
  DRAVIK_DECLARE_CLASS(CSynth)

 public:
  static constexpr int kChannels = 16;
  static constexpr int kKeys = 128;
  static constexpr int kRatios = 128;
  static constexpr std::size_t kErrorTextSize = 256;

  // Plays through the program's sound library unless told otherwise.
  CSynth();

  // For tests and the offline renderer: the sound system the synth plays through.
  void UseSoundSystem(SoundSystem& sound) { sound_ = &sound; }
  SoundSystem& Sound() const { return *sound_; }
  void SetObserver(NoteObserver* observer) { observer_ = observer; }

  // Starts the sound output (driver 2 for a nonzero choice, else the offline driver 1);
  // false with the reason in the error text.
  bool InitSound(std::uint32_t window, std::uint8_t formatA, std::uint8_t formatB,
                 const char* directory, std::uint16_t driverChoice);
  void ShutdownSound();
  void SetPitchShift(std::int16_t halfSteps) { pitchShift = halfSteps; }
  // When the note messages that follow are due, in nanoseconds of the performance's clock.
  void SetDueTime(std::int64_t dueNs);
  std::uint32_t SamplesPlaying();
  // Maps every playable sample's channel and keys to it; later samples win.
  void RegisterSamples(const CObArray& samples);
  void NoteOn(std::uint8_t channel, std::uint8_t key, std::uint8_t velocity, std::uint32_t time);
  void NoteOff(std::uint8_t channel, std::uint8_t key, std::uint8_t velocity, std::uint32_t time);
  // Copies the error text with its terminator into `destination` (256 characters); answers
  // its length plus 1.
  int GetErrorText(char* destination) const;

  CSample* sampleMap[kChannels * kKeys] = {};
  float pitchUpRatio[kRatios];
  float pitchDownRatio[kRatios];
  char errorText[kErrorTextSize] = {};
  std::int16_t pitchShift = 0;
  float volumeScale = 1.0f;
  std::uint16_t maxVoices = 32;

 private:
  // The sample for (channel, key), or null; keys above 127 have none.
  CSample* Lookup(std::uint8_t channel, std::uint8_t key) const;

  SoundSystem* sound_;
  NoteObserver* observer_ = nullptr;
};
