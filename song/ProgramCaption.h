#pragma once

// The caption of most of the program's message boxes: the song loader's, the mix files' and
// the start-up checks'.
inline constexpr const char* kProgramCaption = "Dravik95 Demo Version 2.10";
