#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "document/archive/Object.h"
#include "platform/Image.h"

using Rect = platform::Rect;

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
