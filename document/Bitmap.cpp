/*
 * Parses and converts packed device-independent bitmaps held in byte buffers. ReadHeader checks
 * the header and works out where the colour table and the pixel rows start. ReadPalette and Decode
 * take that Header together with the same buffer, so a caller reads the header, then the palette,
 * then decodes with that palette. Decode produces one palette index per pixel, matching
 * direct-colour pixels to the nearest palette entry. FileImage rebuilds a complete BMP file by
 * putting a 14-byte file header in front. Multi-byte fields are read and written little-endian.
 */
#include "document/Bitmap.h"

namespace bitmap {

namespace {

constexpr std::int32_t kMaxSide = 32767;  // pictures keep their sizes in 16 bits

// Number of table entries a depth implies when the header does not give a count. Depths of 16 bits
// and more give 0, meaning no table.
std::uint32_t ColorsForDepth(std::uint16_t bitsPerPixel) {
  switch (bitsPerPixel) {
    case 1:
      return 2;
    case 4:
      return 16;
    case 8:
      return 256;
    default:
      return 0;
  }
}

// Squared RGB distance to each entry. The strict comparison keeps the first of equally near
// entries, and an exact match ends the search. The start value exceeds the largest possible
// distance, 3 * 255 * 255 = 195075, so an empty palette yields index 0.
std::uint8_t Nearest(const std::vector<platform::Rgb>& palette, int red, int green, int blue) {
  std::size_t best = 0;
  int bestDistance = 1 << 30;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    int dr = palette[i].red - red, dg = palette[i].green - green, db = palette[i].blue - blue;
    int distance = dr * dr + dg * dg + db * db;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
      if (distance == 0) break;
    }
  }
  return static_cast<std::uint8_t>(best);
}

}  // namespace

// Low byte first. For example, bytes 0x42 0x4D give 0x4D42.
std::uint16_t ReadU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t ReadU32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

void WriteU16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

void WriteU32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::vector<std::uint8_t> FileImage(const std::vector<std::uint8_t>& packed) {
  const auto header = ReadHeader(packed);
  // Only a 40-byte information header can be stored. The offset test also keeps the later
  // subtraction packed.size() - pixelOffset from wrapping.
  if (!header || header->headerSize != kInfoHeaderSize || header->pixelOffset > packed.size()) {
    return {};
  }
  std::vector<std::uint8_t> info(packed.begin(),
                                 packed.begin() + static_cast<std::ptrdiff_t>(header->pixelOffset));
  std::uint32_t imageBytes;
  // Compression values 1 and 2 are the run-length encodings. Their byte count cannot be derived
  // from width and depth, so the header's size-image field (offset 20) is trusted.
  if (header->compression == 1 || header->compression == 2) {
    imageBytes = ReadU32(&info[20]);
  } else {
    // Uncompressed rows: padded row length times row count, written back so that the stored header
    // agrees with the bytes that follow.
    imageBytes = header->RowBytes() * header->Rows();
    WriteU32(&info[20], imageBytes);
  }
  if (imageBytes > packed.size() - header->pixelOffset) return {};
  std::vector<std::uint8_t> file(kFileHeaderSize);
  WriteU16(file.data(), kFileType);
  // Offset 2 holds the whole file's size and offset 10 the distance to the pixels. For example, an
  // 8-bit picture with 256 colours has pixels at 40 + 1024 = 1064 in the packed bitmap and at 1078
  // in the file.
  WriteU32(file.data() + 2,
           static_cast<std::uint32_t>(kFileHeaderSize + header->pixelOffset + imageBytes));
  WriteU32(file.data() + 10, static_cast<std::uint32_t>(kFileHeaderSize + header->pixelOffset));
  file.insert(file.end(), info.begin(), info.end());
  const auto rows = packed.begin() + static_cast<std::ptrdiff_t>(header->pixelOffset);
  file.insert(file.end(), rows, rows + imageBytes);
  return file;
}

std::optional<Header> ReadHeader(std::span<const std::uint8_t> dib) {
  if (dib.size() < 4) return std::nullopt;
  Header h;
  h.headerSize = ReadU32(dib.data());
  // Any size other than 40 falls back to the core layout. The core layout's widths and heights are
  // unsigned 16-bit, so its rows are always bottom-up.
  if (h.headerSize == kInfoHeaderSize) {
    if (dib.size() < kInfoHeaderSize) return std::nullopt;
    h.width = static_cast<std::int32_t>(ReadU32(&dib[4]));
    h.height = static_cast<std::int32_t>(ReadU32(&dib[8]));
    h.planes = ReadU16(&dib[12]);
    h.bitsPerPixel = ReadU16(&dib[14]);
    h.compression = ReadU32(&dib[16]);
    const std::uint32_t colorsUsed = ReadU32(&dib[32]);
    // A colours-used value of 0 means the full table for the depth.
    h.colorCount = colorsUsed ? colorsUsed : ColorsForDepth(h.bitsPerPixel);
    h.entrySize = 4;
    h.tableOffset = kInfoHeaderSize;
  } else {
    if (dib.size() < kCoreHeaderSize) return std::nullopt;
    h.width = ReadU16(&dib[4]);
    h.height = ReadU16(&dib[6]);
    h.planes = ReadU16(&dib[8]);
    h.bitsPerPixel = ReadU16(&dib[10]);
    h.colorCount = ColorsForDepth(h.bitsPerPixel);
    h.entrySize = 3;
    h.tableOffset = kCoreHeaderSize;
  }
  if (h.width <= 0 || h.width > kMaxSide || h.height == 0 || h.height < -kMaxSide ||
      h.height > kMaxSide || h.bitsPerPixel == 0 || h.bitsPerPixel > 32) {
    return std::nullopt;
  }
  // Bounding the count keeps the table size small: at most 65536 * 4 bytes.
  if (h.colorCount > 0x10000) return std::nullopt;
  h.pixelOffset = h.tableOffset + std::size_t{h.colorCount} * h.entrySize;
  return h;
}

std::optional<std::vector<platform::Rgb>> ReadPalette(std::span<const std::uint8_t> dib,
                                                      const Header& header) {
  // pixelOffset is the end of the table, so this one comparison guarantees that every entry lies
  // inside dib.
  if (header.colorCount == 0 || header.colorCount > 256 || header.pixelOffset > dib.size()) {
    return std::nullopt;
  }
  std::vector<platform::Rgb> palette(header.colorCount);
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const std::uint8_t* entry = &dib[header.tableOffset + i * header.entrySize];
    // Entries are stored blue, green, red. A core entry has no fourth byte.
    palette[i] = {entry[2], entry[1], entry[0]};
  }
  return palette;
}

std::optional<platform::IndexedPicture> Decode(std::span<const std::uint8_t> dib,
                                               const Header& header,
                                               const std::vector<platform::Rgb>& palette) {
  const int depth = header.bitsPerPixel;
  if (header.compression != 0) return std::nullopt;
  if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) {
    return std::nullopt;
  }
  // Rows are padded to 4 bytes. For example, width 5 at 4 bits gives (20 + 31) / 32 * 4 = 4 bytes,
  // and width 3 at 24 bits gives 12.
  const std::size_t rowBytes = header.RowBytes();
  const std::size_t rows = header.Rows();
  // Dividing instead of multiplying rows by rowBytes keeps the size test from overflowing.
  // rowBytes is at least 4 because width and depth are positive.
  if (header.pixelOffset > dib.size() || (dib.size() - header.pixelOffset) / rowBytes < rows) {
    return std::nullopt;
  }

  platform::IndexedPicture picture;
  picture.width = header.width;
  picture.height = static_cast<int>(rows);
  picture.palette = palette;
  picture.pixels.resize(static_cast<std::size_t>(header.width) * rows);
  for (std::size_t row = 0; row < rows; ++row) {
    const std::size_t stored = header.height > 0 ? rows - 1 - row : row;  // bottom-up by default
    const std::uint8_t* in = &dib[header.pixelOffset + stored * rowBytes];
    std::uint8_t* out = &picture.pixels[row * static_cast<std::size_t>(header.width)];
    for (int x = 0; x < header.width; ++x) {
      switch (depth) {
        case 1:
          // The most significant bit is the leftmost pixel. For example, x = 10 reads byte 1, bit
          // 5.
          out[x] = (in[x / 8] >> (7 - x % 8)) & 1;
          break;
        case 4:
          // An even x takes the high nibble. For example, x = 3 reads the low nibble of byte 1.
          out[x] = (in[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F;
          break;
        case 8:
          out[x] = in[x];
          break;
        case 16: {
          // Five bits each of red, green and blue, the top bit unused; widened to eight bits
          // by repeating their high bits, so that 31 becomes 255.
          const unsigned value = ReadU16(in + 2 * static_cast<std::size_t>(x));
          const auto widen = [](unsigned five) { return static_cast<int>(five << 3 | five >> 2); };
          out[x] =
              Nearest(palette, widen(value >> 10 & 31), widen(value >> 5 & 31), widen(value & 31));
          break;
        }
        default: {
          // 24-bit pixels are 3 bytes apart and 32-bit pixels 4 bytes apart. Each pixel is stored
          // blue, green, red, and any fourth byte is skipped.
          const std::uint8_t* p = in + static_cast<std::size_t>(x) * (depth / 8);
          out[x] = Nearest(palette, p[2], p[1], p[0]);
        }
      }
    }
  }
  return picture;
}

}  // namespace bitmap
