#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

// A rectangle: left and top inside, right and bottom outside.
struct Rect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  std::int32_t Width() const { return right - left; }
  std::int32_t Height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

struct Rgb {
  std::uint8_t red, green, blue;
  bool operator==(const Rgb&) const = default;
};

// A decoded palette picture, independent of any display: one palette index per pixel,
// rows from the top.
struct IndexedPicture {
  int width = 0;
  int height = 0;
  std::vector<Rgb> palette;
  std::vector<std::uint8_t> pixels;  // width * height indices, row after row
};

// A picture made ready for the display; what it holds is the display layer's business.
class Image {
 public:
  virtual ~Image() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
};

// Makes display images from decoded pictures.
class Images {
 public:
  virtual ~Images() = default;
  // Null when the display cannot take the picture.
  virtual std::unique_ptr<Image> Make(const IndexedPicture& picture) = 0;
};

// Keeps each picture as 32-bit RGB pixels in memory; used where there is no display (the
// command-line tools and tests) and by display layers that draw from memory.
class MemoryImage final : public Image {
 public:
  explicit MemoryImage(const IndexedPicture& picture);
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  // 0x00RRGGBB per pixel, rows from the top.
  const std::vector<std::uint32_t>& Pixels() const { return pixels_; }

 private:
  int width_;
  int height_;
  std::vector<std::uint32_t> pixels_;
};

class MemoryImages final : public Images {
 public:
  std::unique_ptr<Image> Make(const IndexedPicture& picture) override {
    return std::make_unique<MemoryImage>(picture);
  }
};

}  // namespace platform
