#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "archive/Object.h"
#include "platform/Image.h"

namespace platform {
class Framebuffer;
}

using Rect = platform::Rect;

// Whether (px, py) lies in `rect`: its left and top edges are inside, right and bottom outside.
inline bool RectContains(const Rect& rect, std::int32_t px, std::int32_t py) {
  return rect.left <= px && px < rect.right && rect.top <= py && py < rect.bottom;
}

// Copies `source` of `image` onto `dest` of the surface: unscaled when both rectangles have
// the same size, else stretched (nearest pixel, no blending). `palette`, when given, is the
// picture's palette, which holds only for the copy: the surface's current palette is the same
// afterwards, and the display image already carries the picture's colours.
void Blit(platform::Framebuffer& target, const Rect& dest, const platform::Image& image,
          const Rect& source, const std::vector<platform::Rgb>* palette);

// A palette picture with its position on its screen, its palette and its display image.
// Songs carry pictures in place as a position and a complete BMP file image.
class CGraphic : public CObject {
  DRAVIK_DECLARE_CLASS(CGraphic)

 public:
  CGraphic() = default;
  ~CGraphic() override;

  // Loading reads the position and the bitmap and makes the picture; `loaded` says whether
  // it could be made. Storing needs the bitmap, which only a picture that kept it still holds.
  void Persist(CArchive& archive) override;

  // Makes the picture from a packed bitmap (the BMP file without its 14-byte file header):
  // fields, palette and display image. False when the bitmap cannot be used; its palette
  // and fields may then be partly set.
  bool MakeFromBitmap(std::vector<std::uint8_t> packedBitmap);

  // Whether pictures keep their bitmap once made, so that they can be stored again. Only the
  // tools that write songs need it; the program lets the memory go.
  static void KeepBitmaps(bool keep) { keepBitmaps_ = keep; }
  const std::vector<std::uint8_t>& Bitmap() const { return bitmap_; }

  // A position on the surface.
  struct Position {
    std::int32_t x = 0, y = 0;
    bool operator==(const Position&) const = default;
  };

  // Drawing (screens/GraphicDrawing.cpp). No operation moves the picture for longer than the
  // call: x, y and destRect hold their stored values again when it returns. A picture without
  // a display image draws nothing.

  // Makes the picture's palette the surface's current palette.
  void UsePalette(platform::Framebuffer& surface) const;
  // Copies the picture to destRect.
  void Draw(platform::Framebuffer& surface) const;
  // Copies the picture to destRect moved by (dx, dy).
  void DrawShifted(platform::Framebuffer& surface, std::int32_t dx, std::int32_t dy);
  // Draws the picture centred on the surface in each direction in which the surface is larger
  // than the picture, at its stored coordinate in the others; answers where it was drawn.
  Position DrawCentred(platform::Framebuffer& surface);
  // 1 when (px, py) lies in destRect, else 0.
  int Contains(std::int32_t px, std::int32_t py) const;

  std::uint16_t x = 0, y = 0;
  std::uint16_t width = 0, height = 0;
  std::uint16_t planes = 0, bitsPerPixel = 0, colorCount = 0;
  std::uint32_t imageSize = 0;
  Rect sourceRect, destRect;
  std::vector<platform::Rgb> palette;
  std::unique_ptr<platform::Image> displayImage;
  bool loaded = false;

 protected:
  // Sets the fields from the bitmap's header and makes the palette; false without one.
  bool ReadFields(const std::vector<std::uint8_t>& packedBitmap);
  // Makes the display image; false when the display cannot take the picture.
  bool MakeDisplayImage(const std::vector<std::uint8_t>& packedBitmap);

  std::vector<std::uint8_t> bitmap_;  // held only while loading, unless bitmaps are kept

 private:
  static inline bool keepBitmaps_ = false;
};

// A picture read from a bitmap file on disk.
class CGraphicRaw : public CGraphic {
  DRAVIK_DECLARE_CLASS(CGraphicRaw)

 public:
  static constexpr int kOk = 0;
  static constexpr int kCannotOpen = -2;
  static constexpr int kNotABitmap = -3;

  // Reads the bitmap file at `path`; its caller sets x and y first. `loaded` is not touched.
  int LoadFromFile(std::string_view path);
};
