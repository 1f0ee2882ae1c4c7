#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/Image.h"

// Packed device-independent bitmaps (the part of a BMP file after its 14-byte file header).
// A 40-byte header is an information header; any other header size is read as a 12-byte core
// header. The colour table follows the header and the pixel rows follow the table.
namespace bitmap {

constexpr std::uint16_t kFileType = 0x4D42;  // "BM"
constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;
constexpr std::size_t kCoreHeaderSize = 12;

struct Header {
  std::uint32_t headerSize = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;  // negative: rows from the top
  std::uint16_t planes = 0;
  std::uint16_t bitsPerPixel = 0;
  std::uint32_t compression = 0;
  std::uint32_t colorCount = 0;
  std::size_t entrySize = 0;    // 4 (blue, green, red, reserved) or 3 (core)
  std::size_t tableOffset = 0;  // from the start of the packed bitmap
  std::size_t pixelOffset = 0;

  std::uint32_t RowBytes() const {
    return (static_cast<std::uint32_t>(width) * bitsPerPixel + 31) / 32 * 4;
  }
  std::uint32_t Rows() const {
    return height < 0 ? 0u - static_cast<std::uint32_t>(height)
                      : static_cast<std::uint32_t>(height);
  }
};

// The header fields, or nothing when the header does not fit in `dib` or its sizes cannot be
// used (a width or height beyond 32767, a size computation that would overflow).
std::optional<Header> ReadHeader(std::span<const std::uint8_t> dib);

// The colour table, or nothing when it is empty, larger than 256 entries or not all in `dib`.
std::optional<std::vector<platform::Rgb>> ReadPalette(std::span<const std::uint8_t> dib,
                                                      const Header& header);

// The picture for the display: uncompressed rows of 1, 4 or 8 bits per pixel index the
// palette; rows of 16 (five bits each of red, green and blue), 24 or 32 bits are shown in the
// nearest palette colour, as a palette display shows them. Nothing when the rows are
// compressed (bit-field masks included), of another depth, or shorter than the header says.
std::optional<platform::IndexedPicture> Decode(std::span<const std::uint8_t> dib,
                                               const Header& header,
                                               const std::vector<platform::Rgb>& palette);

// The BMP file image of a packed bitmap with a 40-byte information header, as pictures are
// stored: a file header whose pixel offset follows the colour table, the headers and table,
// and the pixel rows (their size computed and written into the size-image field unless the
// rows are compressed). Empty when the bitmap cannot be stored so.
std::vector<std::uint8_t> FileImage(const std::vector<std::uint8_t>& packed);

std::uint16_t ReadU16(const std::uint8_t* p);
std::uint32_t ReadU32(const std::uint8_t* p);
void WriteU16(std::uint8_t* p, std::uint16_t value);
void WriteU32(std::uint8_t* p, std::uint32_t value);

}  // namespace bitmap
