// libFuzzer entry for the song loader; fuzz/corpus/song holds its seeds and every input that
// once broke it, and the tests run them all.

#include "fuzz/SongLoadTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzSongLoad(data, size);
  return 0;
}
