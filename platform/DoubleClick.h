#pragma once

#include <cstdint>
#include <cstdlib>

namespace platform {

// Tells a double click from two clicks, as the desktop the program was made for did: the
// second press must come within 500 ms of the first and land within a 4 by 4 pixel square
// around it (in surface pixels, so the square grows with the screen's scale). A press that
// made a double click starts afresh: a third quick click is a single one again.
class DoubleClick {
 public:
  static constexpr std::uint32_t kTimeMs = 500;
  static constexpr int kHalfSize = 2;

  // A press at (x, y) at `ms`: whether it completes a double click.
  bool Press(int x, int y, std::uint32_t ms) {
    const bool isDouble = armed_ && ms - lastMs_ <= kTimeMs && std::abs(x - lastX_) <= kHalfSize &&
                          std::abs(y - lastY_) <= kHalfSize;
    armed_ = !isDouble;
    lastX_ = x;
    lastY_ = y;
    lastMs_ = ms;
    return isDouble;
  }

 private:
  bool armed_ = false;
  int lastX_ = 0, lastY_ = 0;
  std::uint32_t lastMs_ = 0;
};

}  // namespace platform
