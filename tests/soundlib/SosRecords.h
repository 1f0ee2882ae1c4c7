// Builders for the byte records the C functions of the sound library take.
#ifndef DRAVIK_TESTS_SOUNDLIB_SOSRECORDS_H
#define DRAVIK_TESTS_SOUNDLIB_SOSRECORDS_H

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "soundlib/sos.h"

namespace sostest {

inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t Get32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

using DriverRecord = std::array<uint8_t, SOS_DRIVER_RECORD_SIZE>;

// The record as the program fills it: 1024-byte blocks, 16 bits.
inline DriverRecord Driver(uint16_t id, uint16_t format) {
  DriverRecord r{};
  Put16(&r[SOS_DR_ID], id);
  Put16(&r[SOS_DR_FORMAT], format);
  Put16(&r[SOS_DR_LATENCY_MS], 250);
  Put16(&r[SOS_DR_BITS], 16);
  Put16(&r[SOS_DR_VOICE_BITS], 12);
  Put16(&r[SOS_DR_BUFFER_BYTES], 1024);
  Put16(&r[SOS_DR_FLAGS], 1);
  return r;
}

// A start-sample record followed by its PCM data in one block.
struct SampleBlock {
  std::vector<uint8_t> bytes;
  const uint8_t* record() const { return bytes.data(); }
};

inline SampleBlock Sample(const void* pcm, uint32_t length, uint32_t rate,
                          uint32_t volume = 0x7FFF7FFF) {
  SampleBlock b;
  b.bytes.assign(SOS_SAMPLE_RECORD_SIZE + length, 0);
  Put32(&b.bytes[SOS_SR_DATA], SOS_SAMPLE_RECORD_SIZE);
  Put32(&b.bytes[SOS_SR_LENGTH], length);
  Put32(&b.bytes[SOS_SR_VOLUME], volume);
  Put32(&b.bytes[SOS_SR_RATE], rate);
  std::memcpy(&b.bytes[SOS_SAMPLE_RECORD_SIZE], pcm, length);
  return b;
}

}  // namespace sostest

#endif
