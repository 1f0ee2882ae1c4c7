#pragma once

#include <cstddef>
#include <cstdint>

// Structure-aware mutation of song files. A song file is a fixed sequence of forms whose
// blocks (track data, sample blocks, bitmaps, texts) lie behind their lengths; plain byte
// mutations that insert or remove a byte anywhere break every length after it, so the fuzzer
// never gets past the first track. This mutator finds the blocks and settings of a song,
// mutates one of them with libFuzzer's own mutations and writes its length back, adds and
// removes samples with the array's count, and now and then mutates the plain bytes.

// Mutates the song file that starts at `songOffset` of the input (the bytes before it are the
// target's own, mutated in place with their length kept). Answers the new size.
std::size_t MutateSongInput(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                            unsigned int seed, std::size_t songOffset);
