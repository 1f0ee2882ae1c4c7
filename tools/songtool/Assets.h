#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Why the file at `path` cannot be opened, for an error: "PATH: no such file", "PATH: not a
// regular file", or "PATH: cannot open (the system's reason)".
std::string CannotOpen(const std::string& path);

// The bytes of the file at `path`, which must be a regular file of at most `maxBytes`: a
// folder, a FIFO or a device (which may never end) is refused without reading it. Throws
// ToolError ("PATH: no such file", "PATH: not a regular file", "PATH: larger than N bytes").
std::string ReadFileBytes(const std::string& path, std::size_t maxBytes);

// Sample data as a song holds it: mono, 16-bit signed little-endian or 8-bit unsigned.
// Reads any format libsndfile reads, mixes it to mono and converts it to `rate`. A file whose
// name ends in ".pcm" is taken as the data itself. Data larger than the song pool could hold
// is refused before it is read. Throws ToolError.
std::vector<std::uint8_t> ReadSampleData(const std::string& path, std::uint32_t rate,
                                         bool sixteenBit);
// Writes sample data as a mono WAV file at `rate`; false when it cannot.
bool WriteSampleWav(const std::string& path, const std::vector<std::uint8_t>& data,
                    std::uint32_t rate, bool sixteenBit);

// A picture as a packed 8-bit (or fewer) palette bitmap. BMP files of 1, 4 or 8 bits with an
// information header are taken as they are (with `asIs`, any bitmap the song can show);
// anything else stb_image reads (PNG, BMP of other depths and headers, ...) is converted: up
// to 256 colours exactly, more reduced to 256 with libimagequant. Throws ToolError.
std::vector<std::uint8_t> ReadPictureFile(const std::string& path, bool asIs);
