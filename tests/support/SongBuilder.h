#pragma once

#include <filesystem>
#include <functional>

#include "song/Song.h"

namespace testing_support {

// Fills `song` with a complete song: every track with a few events and its own settings,
// three samples (two with data, one sharing the first one's), effect settings, all 161
// pictures (small 8-bit pictures, picture k at (k, 2k)), the 14 rectangles and every song-wide
// value away from its default. Pictures keep their bitmaps so that the song can be stored.
// The two samples with data hold `pcmBytes` and a tenth of it.
void BuildSong(CSong& song, std::uint32_t pcmBytes = 88200);

// Notes on channel `channel`: `count` note-ons of key `key` + i, each followed 100 ticks later
// by its note-off, one every 240 ticks.
void WriteNotes(CMemMidiFile& data, int count, std::uint8_t key, std::uint8_t channel = 0);

// A folder the program starts in: "dravik.sng" (BuildSong with 64-byte samples, at 120 beats
// a minute, then changed by `shape` when given) and the two start-up pictures in "drivers/".
// Uses the song pool and gives it back. False when a file cannot be written.
bool WriteProgramFolder(const std::filesystem::path& dir,
                        const std::function<void(CSong&)>& shape = {});

}  // namespace testing_support
