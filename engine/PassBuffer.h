#pragma once

#include <cstdint>
#include <cstring>

// The 3-byte MIDI messages one track hands over in one engine pass, each with the tick it was
// due at. Tracks stop collecting their own events once the length exceeds kLimit; what they
// append beyond that (note-offs of a stop, remembered notes) is bounded by the capacity, and an
// append that does not fit is dropped: nothing is ever written past the buffer.
class PassBuffer {
 public:
  static constexpr int kLimit = 125;
  static constexpr int kCapacity = 1020;  // 340 messages
  // The tick of a message due at the pass itself (a stop's note-offs, remembered notes).
  static constexpr std::uint32_t kPassTick = 0xFFFFFFFF;

  void Clear() { length_ = 0; }
  int Length() const { return length_; }
  int Messages() const { return length_ / 3; }
  const std::uint8_t* Data() const { return bytes_; }
  std::uint8_t* Data() { return bytes_; }

  // The tick of the message that starts at byte `offset`.
  std::uint32_t TickAt(int offset) const { return ticks_[offset / 3]; }

  bool Append(const std::uint8_t message[3], std::uint32_t tick = kPassTick) {
    if (length_ + 3 > kCapacity) return false;
    std::memcpy(bytes_ + length_, message, 3);
    ticks_[length_ / 3] = tick;
    length_ += 3;
    return true;
  }
  // Appends every message of `other`; answers how many fitted.
  int AppendAll(const PassBuffer& other) {
    int appended = 0;
    for (int i = 0; i + 3 <= other.length_; i += 3) {
      appended += Append(other.bytes_ + i, other.ticks_[i / 3]);
    }
    return appended;
  }

 private:
  std::uint8_t bytes_[kCapacity];
  std::uint32_t ticks_[kCapacity / 3];
  int length_ = 0;
};
