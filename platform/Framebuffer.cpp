/*
 * Keeps a width-by-height array of 0x00RRGGBB pixels and the bounding box of everything drawn
 * since TakeChanged last emptied it. Fill and Blit write pixels and widen that box through
 * MarkChanged, which drawing done elsewhere also calls.
 */
#include "platform/Framebuffer.h"

#include <algorithm>
#include <cstring>

namespace platform {

Framebuffer::Framebuffer(int width, int height)
    : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * height, 0) {}

void Framebuffer::MarkChanged(const Rect& area) {
  if (area.right <= area.left || area.bottom <= area.top) return;
  // An empty box (right <= left, as the zero Rect left by TakeChanged) is replaced, not merged:
  // marking {10,10,20,20} then gives that rect, not {0,0,20,20}.
  if (changed_.right <= changed_.left) {
    changed_ = area;
    return;
  }
  changed_ = {std::min(changed_.left, area.left), std::min(changed_.top, area.top),
              std::max(changed_.right, area.right), std::max(changed_.bottom, area.bottom)};
}

Rect Framebuffer::TakeChanged() {
  Rect taken = changed_;
  changed_ = {};
  return taken;
}

void Framebuffer::UsePalette(const std::vector<Rgb>& palette) {
  palette_ = palette;
}

void Framebuffer::Fill(std::uint32_t colour) {
  std::fill(pixels_.begin(), pixels_.end(), colour);
  MarkChanged({0, 0, width_, height_});
}

void Framebuffer::Blit(const Image& image, const Rect& source, const Rect& dest) {
  const auto* memory = dynamic_cast<const MemoryImage*>(&image);
  if (!memory || source.Width() <= 0 || source.Height() <= 0 || dest.Width() <= 0 ||
      dest.Height() <= 0) {
    return;
  }
  // Counted before clipping, so a blit that lands wholly off the surface still counts.
  ++blits_;
  const std::vector<std::uint32_t>& from = memory->Pixels();
  const int imageWidth = memory->Width(), imageHeight = memory->Height();
  const Rect clipped{std::max(dest.left, 0), std::max(dest.top, 0), std::min(dest.right, width_),
                     std::min(dest.bottom, height_)};
  if (clipped.right <= clipped.left || clipped.bottom <= clipped.top) return;
  const bool unscaled = source.Width() == dest.Width() && source.Height() == dest.Height();
  for (int y = clipped.top; y < clipped.bottom; ++y) {
    // Nearest pixel by integer division, in 64 bits so the product cannot overflow: a 4-pixel-wide
    // source on an 8-pixel dest maps dest offset 5 to 5*4/8 = 2.
    const int sy = unscaled ? source.top + (y - dest.top)
                            : source.top + static_cast<int>(std::int64_t{y - dest.top} *
                                                            source.Height() / dest.Height());
    // Source rows or columns outside the image leave the surface's pixels as they were.
    if (sy < 0 || sy >= imageHeight) continue;
    std::uint32_t* out = &pixels_[static_cast<std::size_t>(y) * width_];
    const std::uint32_t* row = &from[static_cast<std::size_t>(sy) * imageWidth];
    for (int x = clipped.left; x < clipped.right; ++x) {
      const int sx = unscaled ? source.left + (x - dest.left)
                              : source.left + static_cast<int>(std::int64_t{x - dest.left} *
                                                               source.Width() / dest.Width());
      if (sx >= 0 && sx < imageWidth) out[x] = row[sx];
    }
  }
  MarkChanged(clipped);
}

}  // namespace platform
