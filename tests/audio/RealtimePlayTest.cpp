// A song played in real time through the whole chain as the program plays it: the engine on
// this thread, the synth, the sound library loaded at run time, and SDL's audio thread
// (dummy driver) running the library's callback, while loops are pressed and released. Under
// ThreadSanitizer (DRAVIK_TSAN) this is the end-to-end check of the command ring and the
// voice state shared with the audio thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "archive/MemFile.h"
#include "audio/SosLibrary.h"
#include "platform/Services.h"
#include "platform/fake/FakeGlobalMemory.h"
#include "platform/fake/FakeMessageBoxes.h"
#include "platform/fake/FakePageLockDevice.h"
#include "song/Song.h"
#include "tests/support/SongBuilder.h"

namespace {

class RealtimePlay : public testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    ASSERT_EQ(songPool.ReserveMemoryPool(4 << 20), 1);
  }
  void TearDown() override {
    CGraphic::KeepBitmaps(false);
    EXPECT_EQ(songPool.ReleaseMemoryPool(), 1);
  }

  // A complete song, stored and loaded again as a song file is.
  std::unique_ptr<CSong> LoadSong() {
    std::vector<std::uint8_t> bytes;
    {
      std::unique_ptr<CSong> built(new CSong);
      testing_support::BuildSong(*built, 44100);
      CMemFile file;
      WriteSong(file, *built);
      bytes.assign(file.Data(), file.Data() + file.Size());
    }
    std::unique_ptr<CSong> song(new CSong);
    CMemFile file;
    file.AttachFixed(bytes.data(), bytes.size(), bytes.size());
    ReadSong(file, *song);
    EXPECT_TRUE(song->loadComplete);
    return song;
  }

  platform::FakeMessageBoxes boxes;
  platform::FakePageLockDevice device;
  platform::FakeGlobalMemory memory;
  platform::ScopedServices services{{&boxes, &device, &memory}};
};

TEST_F(RealtimePlay, LoopsPlayThroughTheAudioThreadAndStopClean) {
  std::unique_ptr<CSong> song = LoadSong();
  ASSERT_TRUE(song->loadComplete);
  // Driver 2: the real output, whose callback runs on SDL's audio thread.
  ASSERT_EQ(song->InitSound(0, SosLibrary::kDriverDirectory, 2), 0) << song->synth.errorText;
  song->StartPerformance();

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  std::uint32_t mostPlaying = 0;
  int pressed = 0;
  for (auto now = start; now - start < std::chrono::milliseconds(1500) && song->running;
       now = Clock::now()) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
    // A loop pressed every 60 ms and released 40 ms later, all sixteen in turn.
    if (ms >= 60 * pressed + 40 && pressed > 0 && ms < 60 * pressed + 60) {
      song->HandleEvent(static_cast<std::int16_t>((pressed - 1) % 16), KeyDirection::kUp);
    }
    if (ms >= 60 * pressed) {
      song->HandleEvent(static_cast<std::int16_t>(pressed % 16), KeyDirection::kDown);
      ++pressed;
    }
    song->HandleEvent(SongEvent::kTick, KeyDirection::kNone);
    mostPlaying = std::max(mostPlaying, song->synth.SamplesPlaying());
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  EXPECT_GT(mostPlaying, 0u) << "no sample sounded";
  if (song->running) song->HandleEvent(SongEvent::kStop, KeyDirection::kDown);
  EXPECT_FALSE(song->running);
  EXPECT_FALSE(ProgramSoundLibrary().Running());
  EXPECT_EQ(song->synth.SamplesPlaying(), 0u);
}

}  // namespace
