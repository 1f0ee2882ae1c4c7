// Replays every file of the fuzzing corpora through its target: seeds and every input that
// once broke a promise. The seeds must also reach what they were made for.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "archive/MemFile.h"
#include "fuzz/ArchiveTarget.h"
#include "fuzz/BitmapTarget.h"
#include "fuzz/MidiMapTarget.h"
#include "fuzz/MixOpenTarget.h"
#include "fuzz/SongLayout.h"
#include "fuzz/SongLoadTarget.h"
#include "fuzz/SongPlayTarget.h"
#include "platform/Services.h"
#include "platform/fake/FakeGlobalMemory.h"
#include "platform/fake/FakeMessageBoxes.h"
#include "platform/fake/FakePageLockDevice.h"
#include "song/Song.h"
#include "tests/support/SongBuilder.h"

namespace {

namespace fs = std::filesystem;

// Runs `target` on every file of fuzz/corpus/`name`; answers how many files there were.
int Replay(const char* name, const std::function<bool(const std::uint8_t*, std::size_t)>& target) {
  const fs::path corpus = fs::path(DRAVIK_SOURCE_DIR) / "fuzz" / "corpus" / name;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    SCOPED_TRACE(entry.path().string());
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    const bool reached = target(bytes.data(), bytes.size());
    // Seeds are made to get through: a seed that no longer does tests nothing deep.
    if (entry.path().filename().string().rfind("seed-", 0) == 0) {
      EXPECT_TRUE(reached);
    }
    ++files;
  }
  return files;
}

// The bytes of the song the test support builds, with samples of `pcmBytes`, made in a pool
// of its own that is gone again afterwards.
std::vector<std::uint8_t> StoredSong(std::uint32_t pcmBytes) {
  std::vector<std::uint8_t> bytes;
  platform::FakeMessageBoxes boxes;
  platform::FakePageLockDevice device;
  platform::FakeGlobalMemory memory;
  platform::ScopedServices services{{&boxes, &device, &memory}};
  EXPECT_EQ(songPool.ReserveMemoryPool(4 << 20), 1);
  {
    std::unique_ptr<CSong> song(new CSong);
    testing_support::BuildSong(*song, pcmBytes);
    CMemFile file;
    WriteSong(file, *song);
    bytes.assign(file.Data(), file.Data() + file.Size());
  }
  CGraphic::KeepBitmaps(false);
  EXPECT_EQ(songPool.ReleaseMemoryPool(), 1);
  return bytes;
}

TEST(FuzzCorpus, SongFilesKeepTheirPromises) {
  EXPECT_GT(Replay("song", FuzzSongLoad), 0);
}

TEST(FuzzCorpus, PerformancesKeepTheirPromises) {
  EXPECT_GT(Replay("play", FuzzSongPlay), 0);
}

TEST(FuzzCorpus, BitmapsKeepTheirPromises) {
  EXPECT_GT(Replay("bitmap", FuzzBitmap), 0);
}

TEST(FuzzCorpus, ArchivesKeepTheirPromises) {
  EXPECT_GT(Replay("archive", [](const std::uint8_t* data,
                                 std::size_t size) { return FuzzArchive(data, size) > 0; }),
            0);
}

TEST(FuzzCorpus, MixFilesKeepTheirPromises) {
  EXPECT_GT(Replay("midi", FuzzMixOpen), 0);
}

TEST(FuzzCorpus, MidiMappingsKeepTheirPromises) {
  EXPECT_GT(Replay("mapping", FuzzMidiMap), 0);
}

// The mutator finds every part of a song: each track's data, each sample and its block, all
// 161 pictures, down to the last byte. A part it misses is never mutated with its length kept.
TEST(SongLayout, FindsEveryPartOfASong) {
  const std::vector<std::uint8_t> bytes = StoredSong(88200);
  const SongLayout layout = ReadSongLayout(bytes.data(), bytes.size());
  auto count = [&](SongPart::Kind kind) {
    return std::count_if(layout.parts.begin(), layout.parts.end(),
                         [&](const SongPart& part) { return part.kind == kind; });
  };
  EXPECT_EQ(count(SongPart::trackData), 35);  // every track of the built song has events
  EXPECT_EQ(count(SongPart::sampleElement), 3);
  EXPECT_EQ(count(SongPart::sampleBlock), 3);
  EXPECT_EQ(count(SongPart::bitmap), 161);
  EXPECT_EQ(count(SongPart::text), 16 + 2);  // the loops' names and the two labels
  ASSERT_FALSE(layout.parts.empty());
  EXPECT_EQ(layout.parts.back().end, bytes.size());
  for (const SongPart& part : layout.parts) {
    if (part.kind != SongPart::trackData && part.kind != SongPart::sampleBlock &&
        part.kind != SongPart::bitmap) {
      continue;
    }
    std::uint32_t length;
    std::memcpy(&length, bytes.data() + part.lengthAt, 4);
    EXPECT_EQ(length, part.end - part.begin + (part.kind == SongPart::bitmap ? 14 : 0));
  }
}

// A song that takes more than half the target's pool: its stored copy must still load.
TEST(FuzzTarget, ASongLargerThanHalfItsPoolLoadsAgain) {
  // Samples of 600,000 and 60,000 bytes.
  const std::vector<std::uint8_t> bytes = StoredSong(600000);
  EXPECT_TRUE(FuzzSongLoad(bytes.data(), bytes.size()));
}

}  // namespace
