#pragma once

#include <string>
#include <string_view>

class CSong;

// Reads a song file into a new song in the song pool, which must be reserved. Null, with the
// reason in `error`, when the file cannot be opened or read, or the song is incomplete.
CSong* ReadSongFile(std::string_view path, std::string& error);
