#pragma once

#include <cstddef>
#include <cstdint>

// Opens `data` as a mix file into a song that already has a mix, as the program's open
// command does. Whatever the bytes, nothing is raised; a refused file leaves the old mix or no
// mix, as its answer says; an opened one is a track of whole 3-byte messages that plays back;
// and once the song is gone no heap block is left. Aborts when a promise is broken.
void FuzzMixOpen(const std::uint8_t* data, std::size_t size);
