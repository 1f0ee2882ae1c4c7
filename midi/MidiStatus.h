#pragma once

#include <cstdint>

// MIDI status bytes. A channel message's status holds its kind in the high four bits and its
// channel in the low four; a byte without the top bit is data.
namespace midi {

inline constexpr std::uint8_t kStatusBit = 0x80;
inline constexpr std::uint8_t kChannelBits = 0x0F;

// The kinds of channel messages.
inline constexpr std::uint8_t kNoteOff = 0x80;
inline constexpr std::uint8_t kNoteOn = 0x90;
inline constexpr std::uint8_t kPolyPressure = 0xA0;
inline constexpr std::uint8_t kControlChange = 0xB0;
inline constexpr std::uint8_t kProgramChange = 0xC0;
inline constexpr std::uint8_t kChannelPressure = 0xD0;
inline constexpr std::uint8_t kPitchBend = 0xE0;
// Every status from here up is a system message, no channel message.
inline constexpr std::uint8_t kSystem = 0xF0;

// System-exclusive data starts with kSysEx and ends with kSysExEnd; in a file, kSysExEnd also
// introduces a packet of raw bytes, and kMeta a meta event.
inline constexpr std::uint8_t kSysEx = 0xF0;
inline constexpr std::uint8_t kSysExEnd = 0xF7;
inline constexpr std::uint8_t kMeta = 0xFF;

constexpr std::uint8_t Kind(std::uint8_t status) {
  return status & 0xF0;
}
constexpr std::uint8_t Channel(std::uint8_t status) {
  return status & kChannelBits;
}
constexpr bool IsNoteOn(std::uint8_t status) {
  return Kind(status) == kNoteOn;
}
constexpr bool IsNoteOff(std::uint8_t status) {
  return Kind(status) == kNoteOff;
}
// The status of a message of `kind` on `channel`'s low four bits.
constexpr std::uint8_t Status(std::uint8_t kind, std::uint8_t channel) {
  return static_cast<std::uint8_t>(kind | (channel & kChannelBits));
}

}  // namespace midi
