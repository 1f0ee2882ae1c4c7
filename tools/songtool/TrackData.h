#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One channel message of a track at its absolute tick.
struct TimedMessage {
  std::uint32_t time = 0;
  std::uint8_t bytes[3] = {};
};

// The latest tick a track's data can hold (a variable-length quantity of four bytes).
constexpr std::uint32_t kLastTick = 0x0FFFFFFF;

// A pattern in the text notation, "TICK:KEY[:VELOCITY[:LENGTH]]" separated by blanks, as
// note-ons and note-offs on `channel` in time order (at one tick, note-offs first). Throws
// ToolError naming the note that is wrong.
std::vector<TimedMessage> ParseNotation(std::string_view text, std::uint8_t channel);

// A key number from a name such as C4, F#3 or Bb-1 (C4 = 60), or from its number; -1 when
// it is neither or beyond 0..127.
int ParseKey(std::string_view text);

// The channel messages of a Standard MIDI File of format 0 or 1, every track merged in time
// order (ties keep file order), times rescaled to kDivision ticks per quarter note. Throws
// ToolError.
std::vector<TimedMessage> ReadMidiFileMessages(const std::string& path);

// The in-memory track data (length word, then each message) for `messages`.
std::vector<std::uint8_t> EncodeTrack(const std::vector<TimedMessage>& messages);
