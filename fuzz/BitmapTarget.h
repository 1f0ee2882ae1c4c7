#pragma once

#include <cstddef>
#include <cstdint>

// Reads `data` as a BMP file both ways the program reads pictures: from a file on disk, and
// from a song, where a picture is its position followed by the file image; then draws what
// loaded. Whatever the bytes, nothing is raised and nothing is read or drawn outside its
// memory; a loaded picture has its palette and a display image of its size; when the header's
// file size is the file's length the two ways agree, pixel for pixel; and a picture loaded
// from a song, when it keeps its bitmap, stores and loads again to the same pixels. Aborts when a
// promise is broken; answers whether the picture loaded from the song.
bool FuzzBitmap(const std::uint8_t* data, std::size_t size);
