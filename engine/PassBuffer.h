#pragma once

#include <cstdint>
#include <cstring>

// The 3-byte MIDI messages one track hands over in one engine pass. Tracks stop collecting
// their own events once the length exceeds kLimit; what they append beyond that (note-offs of
// a stop, remembered notes) is bounded by the capacity, and an append that does not fit is
// dropped: nothing is ever written past the buffer.
class PassBuffer {
 public:
  static constexpr int kLimit = 125;
  static constexpr int kCapacity = 1020;  // 340 messages

  void Clear() { length_ = 0; }
  int Length() const { return length_; }
  int Messages() const { return length_ / 3; }
  const std::uint8_t* Data() const { return bytes_; }
  std::uint8_t* Data() { return bytes_; }

  bool Append(const std::uint8_t message[3]) {
    if (length_ + 3 > kCapacity) return false;
    std::memcpy(bytes_ + length_, message, 3);
    length_ += 3;
    return true;
  }
  // Appends every message of `other`; answers how many fitted.
  int AppendAll(const PassBuffer& other) {
    int appended = 0;
    for (int i = 0; i + 3 <= other.length_; i += 3) appended += Append(other.bytes_ + i);
    return appended;
  }

 private:
  std::uint8_t bytes_[kCapacity];
  int length_ = 0;
};
