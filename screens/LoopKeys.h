#pragma once

#include "document/SongShape.h"
#include "platform/Keys.h"

// The virtual-key code of each loop's letter key: the rings around K (loops 0 to 7) and D
// (loops 8 to 15), clockwise from the top. The key map plays loop n for key kLoopKeys[n]; a
// click on a loop's picture answers that key.
inline constexpr int kLoopKeys[kLoops] = {
    'I', 'O', 'L', platform::kVkPeriod, platform::kVkComma, 'M', 'J', 'U', 'E', 'R', 'F', 'V', 'C',
    'X', 'S', 'W'};
