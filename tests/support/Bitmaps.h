#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/Image.h"

// Builders for small BMP pictures in the forms songs and bitmap files hold them.
namespace testbitmaps {

using Bytes = std::vector<std::uint8_t>;

// The value of the pixel at column x, row y counted from the top: a palette index for 1, 4 and
// 8 bits per pixel, 0x00RRGGBB for 16 (keeping the top five bits of each), 24 and 32.
using PixelFn = std::function<std::uint32_t(int x, int y)>;

// A packed bitmap (a BMP file without its 14-byte file header) with a 40-byte information
// header: colours-used is colours.size(), the colour table holds `colours`, and the rows
// follow, padded to 4 bytes, stored from the bottom when height > 0 and from the top when
// height < 0. Without `pixel` every pixel is 0.
Bytes PackedBitmap(int width, int height, int bitsPerPixel,
                   const std::vector<platform::Rgb>& colours, const PixelFn& pixel = {});

// The same with a 12-byte core header and 3-byte colour table entries; a core header has no
// colours-used field, so `colours` should hold as many entries as the depth has colours.
Bytes CoreBitmap(int width, int height, int bitsPerPixel, const std::vector<platform::Rgb>& colours,
                 const PixelFn& pixel = {});

// A BMP file: the 14-byte file header ("BM", file size 14 + packed.size(), the pixel offset
// just past the header and colour table) followed by `packed`.
Bytes BmpFile(const Bytes& packed);

// A picture as a song holds it: WORD x, WORD y, then the BMP file.
Bytes StoredPicture(std::uint16_t x, std::uint16_t y, const Bytes& bmpFile);

// `count` (at most 256) different colours; colour i has red i.
std::vector<platform::Rgb> DistinctColours(int count);

// Offsets of header fields from the start of a BMP file, for tests that alter them.
namespace file {
constexpr std::size_t kType = 0, kFileSize = 2, kPixelOffset = 10, kInfo = 14;
constexpr std::size_t kWidth = kInfo + 4, kHeight = kInfo + 8, kBitsPerPixel = kInfo + 14,
                      kCompression = kInfo + 16, kSizeImage = kInfo + 20, kColoursUsed = kInfo + 32,
                      kColourTable = kInfo + 40;
}  // namespace file

void PutU16(Bytes& bytes, std::size_t offset, std::uint16_t value);
void PutU32(Bytes& bytes, std::size_t offset, std::uint32_t value);
std::uint32_t GetU32(const Bytes& bytes, std::size_t offset);

// 0x00RRGGBB, as platform::MemoryImage holds pixels.
inline std::uint32_t Packed(platform::Rgb c) {
  return std::uint32_t{c.red} << 16 | std::uint32_t{c.green} << 8 | c.blue;
}

}  // namespace testbitmaps
