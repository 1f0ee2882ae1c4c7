#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/MidiMap.h"

// A MIDI mapping file in TOML: the channel the controller is heard on, and the pads it binds.
//
//   channel = 10            # 1 to 16; 0 or left out: every channel
//   [notes]
//   36 = "loop1"            # note number = function
//   [controls]
//   64 = "latch"            # control number = function ("none" unbinds)
//
// Applied over a map, it changes only what it names.
struct MidiMapFile {
  std::optional<std::uint8_t> channel;
  std::vector<std::pair<MidiPad, std::int16_t>> bindings;

  void ApplyTo(MidiMap& map) const;
  // Binds `pad` to `code`, in place of what the file bound it to.
  void Set(MidiPad pad, std::int16_t code);
  // The file's text, which ParseMidiMapFile reads back as it is.
  std::string Text() const;
};

// The largest mapping file read: a binding of every note and control takes a few kilobytes.
inline constexpr std::size_t kMaxMidiMapBytes = 65536;

// Reads a mapping; nothing when it cannot be used, with `error` naming `path` and the line
// ("PATH:LINE: what"). A text larger than kMaxMidiMapBytes, or one that nests deeper than a
// mapping can, is refused before it is parsed.
std::optional<MidiMapFile> ParseMidiMapFile(std::string_view text, const std::string& path,
                                            std::string& error);
// The same for a file on disk; a file that cannot be read, or that is no regular file (a
// folder, a FIFO), is an error too.
std::optional<MidiMapFile> ReadMidiMapFile(const std::string& path, std::string& error);
