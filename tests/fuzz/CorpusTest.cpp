// Replays every file of the fuzzing corpora through its target: seeds and every input that
// once broke a promise.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/MixOpenTarget.h"
#include "fuzz/SongLoadTarget.h"

namespace {

namespace fs = std::filesystem;

// Runs `target` on every file of fuzz/corpus/`name`; the number of files.
int Replay(const char* name, void (*target)(const std::uint8_t*, std::size_t)) {
  const fs::path corpus = fs::path(DRAVIK_SOURCE_DIR) / "fuzz" / "corpus" / name;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    SCOPED_TRACE(entry.path().string());
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    target(bytes.data(), bytes.size());
    ++files;
  }
  return files;
}

TEST(FuzzCorpus, SongFilesKeepTheirPromises) {
  EXPECT_GT(Replay("song", FuzzSongLoad), 0);
}

TEST(FuzzCorpus, MixFilesKeepTheirPromises) {
  EXPECT_GT(Replay("midi", FuzzMixOpen), 0);
}

}  // namespace
