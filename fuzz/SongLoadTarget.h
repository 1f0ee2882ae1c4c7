#pragma once

#include <cstddef>
#include <cstdint>

// Loads `data` as a song file into a fresh song pool. Whatever the bytes, the load ends with
// an archive, file or memory exception or with a song; a song that loads completely must store
// and load again, in a fresh pool of its own, to the same bytes. Aborts when a promise is
// broken; answers whether the song loaded completely and its stored copy was checked.
bool FuzzSongLoad(const std::uint8_t* data, std::size_t size);
