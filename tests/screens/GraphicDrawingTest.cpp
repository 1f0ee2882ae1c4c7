/*
 * Tests how a picture built from an 8-bit bitmap is copied onto a framebuffer: at its stored
 * place, centred, shifted, or stretched by a bare Blit, and how it is hit-tested. Picture gives
 * the top-left and bottom-right corners their own colours, so ExpectDrawnAt can find a copy by
 * those two pixels alone. ExpectStoredPlace checks that centring and shifting leave x, y and
 * destRect unchanged. The surface's BlitCount shows whether a draw reached the surface at all.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "document/Graphic.h"
#include "platform/Framebuffer.h"
#include "tests/support/Bitmaps.h"

namespace {

using platform::Framebuffer;
using platform::Rgb;
using testbitmaps::Packed;

// Any pixel still equal to this fill was not drawn by the picture.
constexpr std::uint32_t kBackground = 0x00123456;
// Picture uses only indices 1 to 3; index 0 is in the palette, but no pixel of Picture uses it.
const std::vector<Rgb> kColours = testbitmaps::DistinctColours(4);

// A picture stored at (x, y) whose top-left pixel has colour 1, bottom-right pixel colour 2,
// and every other pixel colour 3.
std::unique_ptr<CGraphic> Picture(std::uint16_t x, std::uint16_t y, int width, int height) {
  auto picture = std::make_unique<CGraphic>();
  picture->x = x;
  picture->y = y;
  // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning void.
  EXPECT_TRUE(picture->MakeFromBitmap(
      testbitmaps::PackedBitmap(width, height, 8, kColours, [=](int px, int py) -> std::uint32_t {
        // In a 1 x 1 picture both corners are the same pixel, and colour 1 wins because it is
        // tested first.
        if (px == 0 && py == 0) return 1;
        if (px == width - 1 && py == height - 1) return 2;
        return 3;
      })));
  return picture;
}

Framebuffer Surface(int width, int height) {
  Framebuffer surface(width, height);
  surface.Fill(kBackground);
  return surface;
}

// The picture's top-left corner lies at (x, y) on the surface (its bottom-right corner too when
// it is on the surface), and the pixels just before the corner are not the picture's.
void ExpectDrawnAt(const Framebuffer& surface, const CGraphic& picture, int x, int y) {
  EXPECT_EQ(surface.Pixel(x, y), Packed(kColours[1]));
  // The guards keep the neighbour reads on the surface when the corner sits on its left or top
  // edge.
  if (x > 0) {
    EXPECT_EQ(surface.Pixel(x - 1, y), kBackground);
  }
  if (y > 0) {
    EXPECT_EQ(surface.Pixel(x, y - 1), kBackground);
  }
  const int right = x + picture.width - 1, bottom = y + picture.height - 1;
  // Skipped when the corner is off the surface; for an 80 x 60 picture at (2, 1) on 64 x 48, right
  // is 81, so only the top-left corner is checked.
  if (right < surface.Width() && bottom < surface.Height()) {
    EXPECT_EQ(surface.Pixel(right, bottom), Packed(kColours[2]));
  }
}

void ExpectStoredPlace(const CGraphic& picture, std::uint16_t x, std::uint16_t y) {
  EXPECT_EQ(picture.x, x);
  EXPECT_EQ(picture.y, y);
  // destRect's right and bottom are exclusive: (5, 6) with a 4 x 3 picture gives (5, 6, 9, 9).
  EXPECT_EQ(picture.destRect, (Rect{x, y, x + picture.width, y + picture.height}));
}

TEST(GraphicDrawing, DrawCopiesThePictureToItsStoredPlace) {
  Framebuffer surface = Surface(32, 16);
  const auto picture = Picture(5, 6, 4, 3);
  picture->Draw(surface);
  ExpectDrawnAt(surface, *picture, 5, 6);
  EXPECT_EQ(surface.BlitCount(), 1);
}

struct CentredCase {
  int surfaceWidth, surfaceHeight;
  std::uint16_t x, y;
  int width, height;
  CGraphic::Position expected;
};

class DrawCentred : public ::testing::TestWithParam<CentredCase> {};

// Centred in each direction in which the surface is larger; at the stored coordinate in the
// others, not at 0.
TEST_P(DrawCentred, DrawsAtTheReportedPositionAndKeepsTheStoredPlace) {
  const CentredCase& c = GetParam();
  Framebuffer surface = Surface(c.surfaceWidth, c.surfaceHeight);
  const auto picture = Picture(c.x, c.y, c.width, c.height);
  EXPECT_EQ(picture->DrawCentred(surface), c.expected);
  ExpectDrawnAt(surface, *picture, c.expected.x, c.expected.y);
  ExpectStoredPlace(*picture, c.x, c.y);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DrawCentred,
    ::testing::Values(CentredCase{1024, 768, 0, 0, 640, 480, {192, 144}},
                      CentredCase{1024, 768, 7, 9, 640, 480, {192, 144}},
                      CentredCase{64, 48, 10, 20, 64, 10, {10, 19}},  // as wide as the surface
                      CentredCase{64, 48, 3, 5, 21, 48, {21, 5}},     // as tall; odd rounds down
                      CentredCase{64, 48, 2, 1, 80, 60, {2, 1}}));    // larger both ways

TEST(GraphicDrawing, DrawShiftedMovesTheCopyOnlyForTheCall) {
  Framebuffer surface = Surface(32, 16);
  const auto picture = Picture(5, 6, 4, 3);
  // (5, 6) moved by (10, -3) lands at (15, 3).
  picture->DrawShifted(surface, 10, -3);
  ExpectDrawnAt(surface, *picture, 15, 3);
  ExpectStoredPlace(*picture, 5, 6);

  // Partly off the surface: what lies on it is drawn.
  Framebuffer clipped = Surface(32, 16);
  // The copy starts at (-1, -1), so only its bottom-right part remains on the surface; colour 2
  // lands at (-1 + 3, -1 + 2) = (2, 1).
  picture->DrawShifted(clipped, -6, -7);
  EXPECT_EQ(clipped.Pixel(2, 1), Packed(kColours[2]));
  EXPECT_EQ(clipped.Pixel(3, 0), kBackground);
  ExpectStoredPlace(*picture, 5, 6);
}

TEST(GraphicDrawing, ContainsTakesTheTopLeftEdgesInAndTheBottomRightOut) {
  const auto picture = Picture(10, 20, 4, 3);  // destRect (10, 20, 14, 23)
  EXPECT_EQ(picture->Contains(10, 20), 1);
  EXPECT_EQ(picture->Contains(13, 22), 1);
  EXPECT_EQ(picture->Contains(14, 23), 0);
  EXPECT_EQ(picture->Contains(14, 22), 0);
  EXPECT_EQ(picture->Contains(13, 23), 0);
  EXPECT_EQ(picture->Contains(9, 20), 0);
  EXPECT_EQ(picture->Contains(10, 19), 0);
}

TEST(GraphicDrawing, ContainsUsesTheStoredRectangleWhatEverWasDrawn) {
  Framebuffer surface = Surface(64, 48);
  const auto picture = Picture(10, 20, 4, 3);
  // On 64 x 48 the copy goes to (30, 22), yet Contains below still answers for the stored (10,
  // 20).
  picture->DrawCentred(surface);
  EXPECT_EQ(picture->Contains(10, 20), 1);
  EXPECT_EQ(picture->Contains(30, 22), 0);
}

TEST(GraphicDrawing, RectanglesOfDifferentSizeStretchTheSource) {
  Framebuffer surface = Surface(16, 16);
  const auto picture = Picture(0, 0, 2, 2);  // colours 1 3 / 3 2
  // A 2 x 2 source onto the 4 x 4 rectangle (4, 4)-(8, 8): each source pixel becomes a 2 x 2
  // block.
  Blit(surface, {4, 4, 8, 8}, *picture->displayImage, picture->sourceRect, &picture->palette);
  const std::uint32_t one = Packed(kColours[1]), two = Packed(kColours[2]),
                      three = Packed(kColours[3]);
  const std::uint32_t expected[4][4] = {{one, one, three, three},
                                        {one, one, three, three},
                                        {three, three, two, two},
                                        {three, three, two, two}};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(surface.Pixel(4 + x, 4 + y), expected[y][x]) << x << "," << y;
  }
  // (8, 8) lies on the exclusive edge and (3, 4) just left of it, so both keep the fill.
  EXPECT_EQ(surface.Pixel(8, 8), kBackground);
  EXPECT_EQ(surface.Pixel(3, 4), kBackground);

  // A source part onto a rectangle of its own size is copied unscaled.
  Framebuffer part = Surface(16, 16);
  // The source part (1, 1)-(2, 2) is the single colour-2 pixel; its 1 x 1 destination leaves (2,
  // 1) untouched.
  Blit(part, {1, 1, 2, 2}, *picture->displayImage, {1, 1, 2, 2}, nullptr);
  EXPECT_EQ(part.Pixel(1, 1), two);
  EXPECT_EQ(part.Pixel(2, 1), kBackground);
}

TEST(GraphicDrawing, APictureWithoutADisplayImageDrawsNothing) {
  Framebuffer surface = Surface(32, 16);
  // A default-constructed picture has rectangles set by hand but no display image, so none of the
  // three draw calls reaches the surface.
  CGraphic picture;
  picture.width = 4;
  picture.height = 2;
  picture.sourceRect = {0, 0, 4, 2};
  picture.destRect = {1, 1, 5, 3};
  picture.Draw(surface);
  picture.DrawShifted(surface, 2, 2);
  picture.DrawCentred(surface);
  EXPECT_EQ(surface.BlitCount(), 0);
}

}  // namespace
