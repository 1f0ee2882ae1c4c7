#pragma once

#include <string_view>

#include "platform/Image.h"

// One line of text in a small pixel font of 5 by 7 (capitals, digits and a few signs; small
// letters are drawn as capitals, anything else as '?'), for the few words the program writes on
// its skin.
inline constexpr int kTextLineHeight = 11;

// The line as a picture `width` pixels wide and kTextLineHeight high: `ink` on `paper`, with
// the characters that do not fit left out.
platform::IndexedPicture TextLine(std::string_view text, int width, platform::Rgb ink,
                                  platform::Rgb paper);
