#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/MemFile.h"
#include "memory/Pools.h"

class CArchive;
class CMidiEvent;

// The events of one track in a growable buffer: a 32-bit length word, then each event as its
// absolute tick time (a variable-length quantity) and exactly three message bytes. Multi-byte
// numbers are most significant byte first.
//
// Every stored message is three bytes, so that readers stay aligned: shorter messages
// (program change, channel pressure) are padded with zero data bytes, and messages longer
// than three bytes (system exclusive, meta) cannot be stored.
class CMemMidiFile : public CMemFile, public InSongPool {
  DRAVIK_DECLARE_CLASS(CMemMidiFile)

 public:
  static constexpr std::size_t kGrowBytes = 1024;
  static constexpr int kOk = 0;
  static constexpr int kFailed = -1;
  static constexpr int kNoMoreEvents = -4;
  static constexpr std::uint32_t kNoNoteOn = 0x7FFFFFFF;

  CMemMidiFile() : CMemFile(kGrowBytes) {}
  ~CMemMidiFile() override { Close(); }

  void SetFormat(std::int16_t format) { format_ = format; }
  std::int16_t GetFormat() const { return format_; }
  void SetNtrks(std::int16_t ntrks) { ntrks_ = ntrks; }
  std::int16_t GetNtrks() const { return ntrks_; }
  void SetPpq(std::int16_t ppq) { ppq_ = ppq; }
  std::int16_t GetPpq() const { return ppq_; }

  // Starts the track again: the header values are kept, position and size become 0 and a
  // length word of 0 is written. Answers 0.
  int BeginWrite(std::int16_t format, std::int16_t ntrks, std::int16_t ppq);
  // Appends the event at its tick time; answers 0, or -1 for a message longer than three
  // bytes, which is not stored.
  int AddEvent(const CMidiEvent& event);
  // Appends the tick time and exactly three bytes. Answers 0.
  int AddMessage(std::uint32_t time, const std::uint8_t bytes[3]);
  // Writes the length word; the position is left after it. Answers 0.
  int EndWrite();

  // Moves to the first event: 0, or -4 when the track holds no events.
  int BeginRead();
  // The next event: 0, or -4 at the end of the data. A position inside the length word is
  // taken as the start of the events.
  int ReadEvent(std::uint32_t& time, std::uint8_t bytes[3]);
  // From the current position: the time of the next note on, else the time of the last event
  // read, else 0x7FFFFFFF. The position is left where it was.
  std::uint32_t FirstNoteOnTime();

  // Writes the track as a Standard MIDI File of format 0 with one track. Answers 0, or -1
  // when the track holds no events or the file cannot be written (errno then says why); an
  // existing file at `path` is replaced only by a complete new one.
  int WriteMidiFile(std::string_view path);

  void Dump(std::string& out) const override;

  // The stored form: growth step, capacity, size, the three header values, then the track
  // data. A loaded buffer comes from the song pool and is not grown; when the pool cannot
  // supply it, DataLoaded() is false and nothing after the header is read. Data longer than
  // the rest of the file raises the end of the file.
  void Persist(CArchive& archive) override;
  bool DataLoaded() const { return dataLoaded_; }

  // Appends `value` as a variable-length quantity of 1 to 4 bytes; bits above 27 are dropped.
  static std::size_t EncodeVarLen(std::uint32_t value, std::uint8_t out[4]);

 protected:
  std::uint8_t* Alloc(std::size_t size) override;
  std::uint8_t* Realloc(std::uint8_t* block, std::size_t size) override;
  void Free(std::uint8_t* block) override;

 private:
  // Reads a variable-length quantity of at most 4 bytes; false at the end of the data.
  bool ReadVarLen(std::uint32_t& value);

  std::int16_t format_ = 0;
  std::int16_t ntrks_ = 0;
  std::int16_t ppq_ = 0;
  bool dataLoaded_ = false;
};
