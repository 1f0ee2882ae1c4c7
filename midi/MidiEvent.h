#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/Object.h"
#include "memory/Pools.h"

// One timed MIDI message. Up to three bytes are held inline; a longer message keeps its bytes
// in a block of the song pool. The length alone says where the bytes are.
class CMidiEvent : public CObject, public InSongPool {
  DRAVIK_DECLARE_CLASS(CMidiEvent)

 public:
  static constexpr std::size_t kDescriptionSize = 256;

  CMidiEvent() { Init(); }

  void Init();
  void SetStatus(std::uint8_t status) { bytes_[0] = status; }
  void SetData1(std::uint8_t data) { bytes_[1] = data; }
  void SetData2(std::uint8_t data) { bytes_[2] = data; }
  // Up to 3 bytes go inline; more are copied into a new pool block (CMemoryException when
  // the pool has no room). A negative length is taken as 0.
  void SetBytes(std::int16_t length, const std::uint8_t* bytes);
  // Copies the message's bytes to `destination` and answers their count.
  std::int16_t GetBytes(std::uint8_t* destination) const;

  std::uint32_t GetTime() const { return time_; }
  void SetTime(std::uint32_t time) { time_ = time; }
  std::int16_t GetLength() const { return length_; }
  void SetLength(std::int16_t length) { length_ = length; }
  std::uint8_t GetStatus() const { return Byte(0); }

  // A one-line description into a buffer of kDescriptionSize characters.
  void Describe(char* text) const;
  // "Ticks: <time> | msg(<length>):<description>\n"
  void Dump(std::string& out) const override;

 private:
  // Byte i of the message, from the inline bytes or the long data.
  std::uint8_t Byte(int i) const { return length_ > 3 ? longData_[i] : bytes_[i]; }

  std::uint8_t bytes_[3];
  std::uint8_t* longData_;
  std::uint32_t time_;
  std::int16_t length_;
};
