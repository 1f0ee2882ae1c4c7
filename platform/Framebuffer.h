#pragma once

#include <cstdint>
#include <vector>

#include "platform/Image.h"

namespace platform {

// The persistent surface the program draws on, which the window shows: pictures are copied
// onto it and stay until something is drawn over them. It keeps the region changed since the
// display last took it, so that only a frame with changes is presented.
class Framebuffer {
 public:
  Framebuffer(int width, int height);

  int Width() const { return width_; }
  int Height() const { return height_; }
  // 0x00RRGGBB per pixel, rows from the top.
  const std::vector<std::uint32_t>& Pixels() const { return pixels_; }
  std::uint32_t Pixel(int x, int y) const {
    return pixels_[static_cast<std::size_t>(y) * width_ + x];
  }

  // Copies `source` of `image` onto `dest`: unscaled when both have the same size, else
  // stretched (nearest pixel, no blending). Clipped to the surface; an image that is not a
  // MemoryImage draws nothing.
  void Blit(const Image& image, const Rect& source, const Rect& dest);
  // Makes `palette` current. A true-colour surface shows every picture in its own colours, so
  // this has no visible effect; it is kept for what the program expects of a display.
  void UsePalette(const std::vector<Rgb>& palette);
  void Fill(std::uint32_t colour);

  // The changed region since the last call (empty when nothing changed), and forgets it.
  Rect TakeChanged();
  int BlitCount() const { return blits_; }
  // Counts `area` as changed: for drawing done on the pixels by other means (the dialog layer
  // draws through SDL).
  void MarkChanged(const Rect& area);

 private:
  int width_;
  int height_;
  std::vector<std::uint32_t> pixels_;
  std::vector<Rgb> palette_;
  Rect changed_;
  int blits_ = 0;
};

}  // namespace platform
