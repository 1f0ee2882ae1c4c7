#pragma once

// The shape every song has, whatever its file holds: sixteen loops in two banks of eight (the
// bank key moves a loop key from loop n to loop n + kBankOffset), and song time in ticks of
// kDivision to the quarter note. The song file, the tracks, the screen, the key map and the
// mix files all count on it.
inline constexpr int kLoops = 16;
inline constexpr int kBankOffset = 8;
inline constexpr int kDivision = 480;
