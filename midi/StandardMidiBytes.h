#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The bytes of a Standard MIDI File of format 0 with one track, as the mix files and the takes
// are written: the header chunk, the track chunk's tag and length word, and channel messages
// behind their delta times, without running status.
namespace smf {

// The header and the track chunk's tag, with a track length of 0.
std::vector<std::uint8_t> Head(std::int16_t ppq);
// Where the track's length word sits in Head's bytes, and where its data starts.
constexpr std::size_t kTrackLengthAt = 18;
constexpr std::size_t kTrackDataAt = 22;
// The end-of-track meta event, at a delta time of 0.
constexpr std::uint8_t kEndOfTrack[] = {0x00, 0xFF, 0x2F, 0x00};

// Appends the channel message `bytes` at `delta`; data bytes keep to seven bits. Messages that
// a file cannot hold (not a channel message) are left out: false.
bool AppendMessage(std::vector<std::uint8_t>& out, std::uint32_t delta,
                   const std::uint8_t bytes[3]);
// Writes `value` most significant byte first.
void PutLength(std::uint8_t* out, std::uint32_t value);

}  // namespace smf
