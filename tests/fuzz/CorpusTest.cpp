// Replays every file of the fuzzing corpora through its target: seeds and every input that
// once broke a promise.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/SongLoadTarget.h"

namespace {

namespace fs = std::filesystem;

TEST(FuzzCorpus, SongFilesKeepTheirPromises) {
  const fs::path corpus = fs::path(DRAVIK_SOURCE_DIR) / "fuzz" / "corpus" / "song";
  int files = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    SCOPED_TRACE(entry.path().string());
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    FuzzSongLoad(bytes.data(), bytes.size());
    ++files;
  }
  EXPECT_GT(files, 0);
}

}  // namespace
