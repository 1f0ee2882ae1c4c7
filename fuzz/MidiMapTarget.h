#pragma once

#include <cstddef>
#include <cstdint>

// Reads `data` as a MIDI mapping file, as the program reads the song's and the user's. Whatever
// the bytes, nothing is raised and the stack holds (a deep file is refused before it is
// parsed); a mapping that is read applies to the default map, and its own text reads back to
// the same channel and bindings. Aborts when a promise is broken; answers whether the mapping
// was read.
bool FuzzMidiMap(const std::uint8_t* data, std::size_t size);
