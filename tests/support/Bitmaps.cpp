/*
 * Builds BMP pictures byte by byte for tests. PackedBitmap and CoreBitmap write a header and
 * colour table, then hand the rows to AppendRows, which packs each value from the PixelFn at the
 * given depth. BmpFile puts a 14-byte file header before either form, working out the pixel offset
 * from the header it finds. PutU16, PutU32 and GetU32 keep every field little-endian, and their
 * at() calls throw on an offset past the end instead of growing the vector.
 */
#include "tests/support/Bitmaps.h"

#include <algorithm>

#include <cstdlib>

namespace testbitmaps {

namespace {

// The default colour table size for a depth: 2, 16 or 256 entries, and 0 for any other depth,
// which then gets no table.
std::uint32_t ColoursForDepth(int bitsPerPixel) {
  return bitsPerPixel == 1 ? 2 : bitsPerPixel == 4 ? 16 : bitsPerPixel == 8 ? 256 : 0;
}

// Appends the rows of a width x |height| picture in stored order.
void AppendRows(Bytes& out, int width, int height, int bitsPerPixel, const PixelFn& pixel) {
  // Rows are padded to whole 32-bit words: 5 pixels at 1 bit take (5 + 31) / 32 * 4 = 4 bytes, and
  // 3 pixels at 24 bits take (72 + 31) / 32 * 4 = 12.
  const std::size_t rowBytes = (static_cast<std::size_t>(width) * bitsPerPixel + 31) / 32 * 4;
  const int rows = std::abs(height);
  for (int stored = 0; stored < rows; ++stored) {
    // A positive height stores the bottom row first, so with height 2 stored row 0 is y = 1; a
    // negative height stores rows top down.
    const int y = height > 0 ? rows - 1 - stored : stored;
    const std::size_t start = out.size();
    out.resize(start + rowBytes, 0);
    std::uint8_t* row = &out[start];
    for (int x = 0; pixel && x < width; ++x) {
      const std::uint32_t value = pixel(x, y);
      switch (bitsPerPixel) {
        case 1:
          // Pixel 0 goes in the top bit, so x = 9 sets bit 6 of byte 1.
          row[x / 8] |= static_cast<std::uint8_t>((value & 1) << (7 - x % 8));
          break;
        case 4:
          row[x / 2] |= static_cast<std::uint8_t>((value & 0x0F) << (x % 2 ? 0 : 4));
          break;
        case 8:
          row[x] = static_cast<std::uint8_t>(value);
          break;
        case 16: {
          // Five bits each of red, green and blue.
          const auto five = [&](int shift) { return (value >> (shift + 3)) & 31; };
          // Keeps the top five bits of each channel as 0RRRRRGGGGGBBBBB: 0xFF0000 gives 0x7C00,
          // written low byte first.
          const std::uint32_t word = five(16) << 10 | five(8) << 5 | five(0);
          row[2 * x] = static_cast<std::uint8_t>(word);
          row[2 * x + 1] = static_cast<std::uint8_t>(word >> 8);
          break;
        }
        case 24:
        case 32: {
          // The bytes are blue, green, red in that order; a 32-bit pixel's fourth byte stays zero
          // from the resize.
          std::uint8_t* p = row + static_cast<std::size_t>(x) * (bitsPerPixel / 8);
          p[0] = static_cast<std::uint8_t>(value);
          p[1] = static_cast<std::uint8_t>(value >> 8);
          p[2] = static_cast<std::uint8_t>(value >> 16);
          break;
        }
        default:
          break;  // other depths keep zero rows of the right length
      }
    }
  }
}

}  // namespace

void PutU16(Bytes& bytes, std::size_t offset, std::uint16_t value) {
  bytes.at(offset) = static_cast<std::uint8_t>(value);
  bytes.at(offset + 1) = static_cast<std::uint8_t>(value >> 8);
}

void PutU32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  PutU16(bytes, offset, static_cast<std::uint16_t>(value));
  PutU16(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

std::uint32_t GetU32(const Bytes& bytes, std::size_t offset) {
  return std::uint32_t{bytes.at(offset)} | std::uint32_t{bytes.at(offset + 1)} << 8 |
         std::uint32_t{bytes.at(offset + 2)} << 16 | std::uint32_t{bytes.at(offset + 3)} << 24;
}

Bytes PackedBitmap(int width, int height, int bitsPerPixel,
                   const std::vector<platform::Rgb>& colours, const PixelFn& pixel) {
  Bytes out(40, 0);
  PutU32(out, 0, 40);
  PutU32(out, 4, static_cast<std::uint32_t>(width));
  PutU32(out, 8, static_cast<std::uint32_t>(height));
  PutU16(out, 12, 1);
  PutU16(out, 14, static_cast<std::uint16_t>(bitsPerPixel));
  PutU32(out, 32, static_cast<std::uint32_t>(colours.size()));
  for (const platform::Rgb& c : colours) out.insert(out.end(), {c.blue, c.green, c.red, 0});
  const std::size_t pixelsAt = out.size();
  AppendRows(out, width, height, bitsPerPixel, pixel);
  // The image-size field is filled last, once the padded rows are known: a 4 by 2 picture at 8
  // bits gives 8.
  PutU32(out, 20, static_cast<std::uint32_t>(out.size() - pixelsAt));
  return out;
}

Bytes CoreBitmap(int width, int height, int bitsPerPixel, const std::vector<platform::Rgb>& colours,
                 const PixelFn& pixel) {
  Bytes out(12, 0);
  PutU32(out, 0, 12);
  PutU16(out, 4, static_cast<std::uint16_t>(width));
  PutU16(out, 6, static_cast<std::uint16_t>(height));
  PutU16(out, 8, 1);
  PutU16(out, 10, static_cast<std::uint16_t>(bitsPerPixel));
  for (const platform::Rgb& c : colours) out.insert(out.end(), {c.blue, c.green, c.red});
  AppendRows(out, width, height, bitsPerPixel, pixel);
  return out;
}

Bytes BmpFile(const Bytes& packed) {
  std::uint32_t tableEnd = 0;
  // A 40-byte header's table has colours-used entries, or the depth's full count when that field
  // is 0, so 8 bits with 0 used ends at 40 + 1024; input under 12 bytes gets a pixel offset of 14.
  if (packed.size() >= 40 && GetU32(packed, 0) == 40) {
    const std::uint32_t used = GetU32(packed, 32);
    tableEnd = 40 + 4 * (used ? used : ColoursForDepth(packed[14] | packed[15] << 8));
  } else if (packed.size() >= 12) {
    tableEnd = 12 + 3 * ColoursForDepth(packed[10] | packed[11] << 8);
  }
  // Sized once and filled in place: growing a 14-byte vector by insertion trips a false
  // array-bounds warning in GCC 12 at -O3.
  Bytes out(14 + packed.size(), 0);
  out[0] = 'B';
  out[1] = 'M';
  PutU32(out, 2, static_cast<std::uint32_t>(14 + packed.size()));
  PutU32(out, 10, 14 + tableEnd);
  std::copy(packed.begin(), packed.end(), out.begin() + 14);
  return out;
}

Bytes StoredPicture(std::uint16_t x, std::uint16_t y, const Bytes& bmpFile) {
  Bytes out(4 + bmpFile.size(), 0);
  PutU16(out, 0, x);
  PutU16(out, 2, y);
  std::copy(bmpFile.begin(), bmpFile.end(), out.begin() + 4);
  return out;
}

std::vector<platform::Rgb> DistinctColours(int count) {
  std::vector<platform::Rgb> colours;
  colours.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    // Green falls as red rises and blue steps by 7, wrapping past 255, so colour 3 is (3, 252,
    // 24).
    colours.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                       static_cast<std::uint8_t>(i * 7 + 3)});
  }
  return colours;
}

}  // namespace testbitmaps
