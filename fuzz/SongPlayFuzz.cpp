// libFuzzer entry for playing songs; fuzz/corpus/play holds its seeds and every input that
// once broke it, and the tests run them all. The song file behind the performance is mutated
// with its structure kept (fuzz/SongMutator.h); the performance gains and loses events.

#include <cstring>
#include <random>

#include "fuzz/SongMutator.h"
#include "fuzz/SongPlayTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzSongPlay(data, size);
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t maxSize, unsigned int seed) {
  if (size == 0) return MutateSongInput(data, size, maxSize, seed, 0);
  const FuzzPerformance performance = ReadFuzzPerformance(data, size);
  const std::size_t songAt = performance.songOffset;
  const std::uint8_t count = static_cast<std::uint8_t>(performance.events.size());
  std::minstd_rand random(seed);
  const unsigned choice = random() % 8;
  if (choice == 0 && count < 63 && size + 4 <= maxSize) {
    // A new event at the end of the performance.
    std::memmove(data + songAt + 4, data + songAt, size - songAt);
    for (int i = 0; i < 4; ++i) data[songAt + i] = static_cast<std::uint8_t>(random());
    data[0] = static_cast<std::uint8_t>((data[0] & 0xC0) | (count + 1));
    return size + 4;
  }
  if (choice == 1 && count > 0) {
    std::memmove(data + songAt - 4, data + songAt, size - songAt);
    data[0] = static_cast<std::uint8_t>((data[0] & 0xC0) | (count - 1));
    return size - 4;
  }
  const std::size_t newSize = MutateSongInput(data, size, maxSize, seed, songAt);
  // The number of events keeps the song where it is.
  data[0] = static_cast<std::uint8_t>((data[0] & 0xC0) | count);
  return newSize;
}
