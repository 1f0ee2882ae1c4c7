#include "platform/Image.h"

namespace platform {

MemoryImage::MemoryImage(const IndexedPicture& picture)
    : width_(picture.width), height_(picture.height) {
  pixels_.reserve(picture.pixels.size());
  for (std::uint8_t index : picture.pixels) {
    // Indices beyond the palette show black, as a display would.
    Rgb c = index < picture.palette.size() ? picture.palette[index] : Rgb{0, 0, 0};
    pixels_.push_back(std::uint32_t{c.red} << 16 | std::uint32_t{c.green} << 8 | c.blue);
  }
}

}  // namespace platform
