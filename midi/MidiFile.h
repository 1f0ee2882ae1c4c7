#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/File.h"

class CMemMidiFile;

// Reads a Standard MIDI File in one pass and converts its channel messages into an in-memory
// track: chunk tags, big-endian lengths, a count of the bytes left in the chunk, delta times
// and running status. System exclusive and meta events are read and dropped.
class CMidiFile : public CFile {
  DRAVIK_DECLARE_CLASS(CMidiFile)

 public:
  static constexpr int kOk = 0;
  static constexpr int kFailed = -3;

  // The header chunk at the current position: 0, or -3. Every failure, a read error included,
  // is an answer of -3; nothing is raised.
  int ReadHeader();
  std::int16_t GetFormat() const { return format_; }
  std::int16_t GetNtrks() const { return ntrks_; }
  std::int16_t GetPpq() const { return ppq_; }
  // Every track chunk into `output`, after its length word: 0, or -3 at the first failure
  // (what was read stays in `output`), a read error or an output that cannot grow included.
  int ReadTrackInto(CMemMidiFile& output);
  // The absolute time of the last event of the last track read.
  std::uint32_t GetEndTime() const { return currentTime_; }
  void Dump(std::string& out) const override;

  std::size_t Read(void* destination, std::size_t count) override;
  std::uint64_t Seek(std::int64_t offset, From from) override;
  std::uint64_t GetPosition() const override;

 private:
  static constexpr std::uint16_t kEndOfFile = 0xFFFF;
  static constexpr std::size_t kMessageCapacity = 128;

  std::uint16_t RawByte();
  std::uint16_t CountedByte();
  // False at the end of the file.
  bool Counted32(std::uint32_t& value);
  bool Counted16(std::uint16_t& value);
  bool VarLen(std::uint32_t& value);
  // Four bytes compared with `tag`; only the end of the file fails.
  bool ChunkTag(const char* tag);
  int ReadHeaderChunk();
  int ReadTracks(CMemMidiFile& output);
  int ReadTrack();
  // Collects `length` counted bytes into the message buffer; false at the end of the file.
  bool Collect(std::uint32_t length);

  std::int16_t format_ = 0, ntrks_ = 0, ppq_ = 0;
  CMemMidiFile* output_ = nullptr;
  std::int16_t tracksRead_ = 0;
  std::uint32_t lastDelta_ = 0;
  std::uint32_t currentTime_ = 0;
  std::int32_t bytesLeft_ = 0;
  std::uint8_t message_[kMessageCapacity] = {};
  std::int16_t messageFill_ = 0;

  // Bytes are read one at a time through a small buffer of the file.
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(4096);
  std::size_t bufferAt_ = 0, bufferEnd_ = 0;
  std::uint64_t bufferStart_ = 0;  // file position of buffer_[0]
};
