// libFuzzer entry for the song loader; fuzz/corpus/song holds its seeds and every input that
// once broke it, and the tests run them all. The mutator keeps the song file's lengths and
// counts consistent (fuzz/SongMutator.h).

#include "fuzz/SongLoadTarget.h"
#include "fuzz/SongMutator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzSongLoad(data, size);
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t maxSize, unsigned int seed) {
  return MutateSongInput(data, size, maxSize, seed, 0);
}
