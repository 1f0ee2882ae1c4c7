#pragma once

#include <cstdint>
#include <vector>

#include "archive/Object.h"
#include "memory/Pools.h"

class CObArray;
class SoundSystem;

// One digital sound of a song: its settings, then its sample block: a 300-byte start-sample
// record (the sound library's description of a sound to start) followed by the PCM data.
//
// The record's data pointer (offset 0) and record pointer (offset 252) are 32-bit fields. A
// 64-bit address does not fit there, so they hold distances from the record instead: the
// data lies at record + data distance, and the record pointer is 0. The sound library finds
// the data the same way.
class CSample : public CObject, public InSongPool {
  DRAVIK_DECLARE_CLASS(CSample)

 public:
  static constexpr std::uint32_t kRecordSize = 300;
  static constexpr std::uint16_t kOwnData = 0xFFFF;
  static constexpr int kVoiceSlots = 6;
  static constexpr std::uint8_t kFreeSlot = 128;
  // Byte offsets of the record's 32-bit fields.
  static constexpr std::size_t kDataPointer = 0;
  static constexpr std::size_t kDataLength = 16;
  static constexpr std::size_t kVolume = 48;
  static constexpr std::size_t kRate = 56;
  static constexpr std::size_t kRecordPointer = 252;

  CSample();

  // The 190 bytes of settings, then the block. Loading refuses a block shorter than the record
  // or longer than the rest of the file (CArchiveException), then takes it from the song pool
  // (CMemoryException when it has no room); storing writes the block as a direct block, and
  // refuses a sample that CanStore() turns down (CNotSupportedException) before writing.
  void Persist(CArchive& archive) override;
  // Whether the sample holds a block of blockSize bytes that begins with a whole record.
  bool CanStore() const;

  // Sets the block of a sample made in code (the tools); it is kept on the heap.
  void AdoptBlock(std::vector<std::uint8_t> block);

  // The record's data pointer, as an address.
  void SetDataPointer(const std::uint8_t* address);
  const std::uint8_t* GetDataPointer() const;

  std::uint32_t RecordField(std::size_t offset) const;
  void SetRecordField(std::size_t offset, std::uint32_t value);

  // Whether the sample can be played safely: its settings are in range and its data lies
  // inside a loaded block (its own, or that of the unshared sample it names). A sample that
  // cannot is kept with the song but never given to the synth.
  bool CheckPlayable(const CObArray& samples);
  bool Playable() const { return playable; }

  // The duration in ticks of the sample's data at `tempo`, and at `division` ticks per beat.
  void ComputeDuration(float tempo, std::uint32_t division, std::uint8_t formatA);

  // Playback. The rate and duration for `key` under a pitch shift of `shift` half steps, from
  // the synth's ratio tables; distances beyond the tables and keys shifted out of 0..127 are
  // clamped.
  void SetPitch(std::uint8_t key, std::int16_t shift, const float* upRatios,
                const float* downRatios);
  // The record's volume from a velocity-like level: 127 gives 32766 in both halves.
  void SetVolume(std::uint8_t level);
  // Starts a voice for `key`: 0, or -1 when six voices sound already or the start failed.
  int StartVoice(SoundSystem& sound, std::uint8_t key, std::uint32_t time);
  // Stops the first voice of `key` unless it has ended by itself or velocity 128 lets it ring:
  // 0, or -1 when there was no such voice, it had ended, or the stop failed.
  int StopVoice(SoundSystem& sound, std::uint8_t key, std::uint8_t velocity, std::uint32_t time);
  // Every voice slot free: the sound output that played them has stopped.
  void ForgetVoices();

  // Stored settings.
  std::uint32_t blockSize = 0;
  std::uint32_t baseRate = 0;
  std::uint16_t sharedSample = kOwnData;
  std::uint16_t reserved4 = 0;
  std::uint8_t channel = 0;
  std::uint8_t reserved6 = 0, reserved7 = 0;
  std::uint8_t lowKey = 0, highKey = 0;
  std::uint8_t reserved10 = 0, reserved11 = 0, reserved12 = 0;
  std::uint32_t reserved13 = 0;
  std::uint8_t rootKey = 0;
  std::uint16_t reserved15 = 0, reserved16 = 0;
  std::uint8_t keyTracking = 0;
  std::uint8_t reservedText1[80] = {};
  std::uint8_t reservedText2[80] = {};

  // Run-time state.
  std::uint8_t* startRecord = nullptr;
  std::uint32_t loaded = 0;
  bool playable = false;
  std::uint32_t duration = 0;
  std::uint32_t baseDuration = 0;
  struct VoiceSlot {
    std::uint8_t key;
    std::uint8_t handle;
    std::uint32_t duration;
  } voiceSlots[kVoiceSlots];
  std::uint16_t activeVoices = 0;
  std::uint32_t startTime = 0;

 private:
  std::vector<std::uint8_t> ownedBlock_;  // a block made in code; loaded blocks are in the pool
};
