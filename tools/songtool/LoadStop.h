#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Where reading a song file stopped, and why.
struct LoadStop {
  std::uint64_t offset = 0;      // the byte where reading stopped
  std::uint64_t itemOffset = 0;  // the byte where the item that stopped it begins
  std::string item;              // "song_track", "samples[3]", "pictures.loops[2].state1", ...
  std::string why;
};

// Reads the song file at `path` item by item, in the file's order, into a song pool of the
// program's size, as the program's loader does; says where and why the read stops, or
// nothing when the whole song reads. Throws ToolError when the file cannot be opened.
std::optional<LoadStop> FindLoadStop(const std::string& path);
