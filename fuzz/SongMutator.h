#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Structure-aware mutation of song files. A song file is a fixed sequence of forms whose
// blocks (track data, sample blocks, bitmaps, texts) lie behind their lengths; plain byte
// mutations that insert or remove a byte anywhere break every length after it, so the fuzzer
// never gets past the first track. This mutator finds the blocks and settings of a song,
// mutates one of them with libFuzzer's own mutations and writes its length back, adds and
// removes samples with the array's count, and now and then mutates the plain bytes.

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

// Mutates the song file that starts at `songOffset` of the input (the bytes before it are the
// target's own, mutated in place with their length kept). Answers the new size.
std::size_t MutateSongInput(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                            unsigned int seed, std::size_t songOffset);
