// The drawing operations of a picture: every picture reaches the surface through these.

#include "document/Graphic.h"
#include "platform/Framebuffer.h"

void Blit(platform::Framebuffer& target, const Rect& dest, const platform::Image& image,
          const Rect& source, const std::vector<platform::Rgb>* /*palette*/) {
  // The surface is true-colour: the display image is already in the palette's colours, and a
  // palette selected for one copy and put back afterwards leaves nothing to see.
  target.Blit(image, source, dest);
}

void CGraphic::UsePalette(platform::Framebuffer& surface) const {
  surface.UsePalette(palette);
}

void CGraphic::Draw(platform::Framebuffer& surface) const {
  if (displayImage) Blit(surface, destRect, *displayImage, sourceRect, &palette);
}

void CGraphic::DrawShifted(platform::Framebuffer& surface, std::int32_t dx, std::int32_t dy) {
  const Rect kept = destRect;
  destRect.left += dx;
  destRect.right += dx;
  destRect.top += dy;
  destRect.bottom += dy;
  Draw(surface);
  destRect = kept;
}

CGraphic::Position CGraphic::DrawCentred(platform::Framebuffer& surface) {
  const std::uint16_t keptX = x, keptY = y;
  const Rect kept = destRect;
  // A picture at least as large as the surface in one direction keeps its stored coordinate
  // there instead of going to 0.
  const auto surfaceWidth = static_cast<std::uint32_t>(surface.Width());
  const auto surfaceHeight = static_cast<std::uint32_t>(surface.Height());
  if (surfaceWidth > width) x = static_cast<std::uint16_t>((surfaceWidth - width) / 2);
  if (surfaceHeight > height) y = static_cast<std::uint16_t>((surfaceHeight - height) / 2);
  const Position drawnAt{x, y};
  destRect = {x, y, x + width, y + height};
  Draw(surface);
  x = keptX;
  y = keptY;
  destRect = kept;
  return drawnAt;
}

int CGraphic::Contains(std::int32_t px, std::int32_t py) const {
  return RectContains(destRect, px, py) ? 1 : 0;
}
