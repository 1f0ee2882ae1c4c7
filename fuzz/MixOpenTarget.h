#pragma once

#include <cstddef>
#include <cstdint>

// Opens `data` as a mix file into a song that already has a mix, as the program's open
// command does, and plays what it opened. Whatever the bytes, nothing is raised; a refused file
// leaves the old mix or no mix, as its answer says; an opened one is a track of whole 3-byte
// messages that plays back (up to a second of performance, as fuzz/SongPlayTarget.h plays,
// with its checks): the engine handles the mix's keys in order, none before its tick; and once
// the song is gone no heap block is left. Aborts when a promise is broken; answers whether the
// file opened and played.
bool FuzzMixOpen(const std::uint8_t* data, std::size_t size);
