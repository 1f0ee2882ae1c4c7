#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// How a song file lies: the parts that the structure-aware mutator (fuzz/SongMutator.h)
// mutates one at a time, each with the length that must follow its size.

// One part of a song file that can be mutated on its own.
struct SongPart {
  enum Kind { settings, trackData, sampleBlock, bitmap, text, sampleElement };
  Kind kind;
  std::size_t begin;  // of the part's bytes (for a text: of its length prefix)
  std::size_t end;
  // Where the length lies that must follow the part's size (none for settings and texts):
  // a DWORD, little-endian. A track's capacity follows its size too.
  std::size_t lengthAt = 0;
  std::size_t capacityAt = 0;
};

// The parts of the song file in `song`, in file order, as far as the file can be followed;
// also the position of the sample array's count and its elements.
struct SongLayout {
  std::vector<SongPart> parts;
  std::size_t sampleCountAt = 0;  // 0: the file ends before the sample array
  std::size_t samplesEnd = 0;
};
SongLayout ReadSongLayout(const std::uint8_t* song, std::size_t size);
