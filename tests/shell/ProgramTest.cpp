// The real program loop over SDL's offscreen video and dummy audio: real SDL key and mouse
// events go in; the song's state and the drawn surface come out.

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "document/Song.h"
#include "document/archive/Archive.h"
#include "memory/Pools.h"
#include "platform/PageLockDevice.h"
#include "platform/Services.h"
#include "platform/fake/FakeMessageBoxes.h"
#include "platform/fake/FakePageLockDevice.h"
#include "shell/Shell.h"
#include "tests/support/Bitmaps.h"
#include "tests/support/Samples.h"
#include "tests/support/SongBuilder.h"

namespace {

namespace fs = std::filesystem;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::setenv("DRAVIK_WINDOWED", "1", 1);
    saved = fs::current_path();
    dir = fs::temp_directory_path() / ("dravik-program-" + std::to_string(::getpid()));
    fs::create_directories(dir / "drivers");
    fs::current_path(dir);
    ASSERT_EQ(songPool.ReserveMemoryPool(4 << 20), 1);
    {
      std::unique_ptr<CSong> song(new CSong);
      testing_support::BuildSong(*song, 64);
      // The backing track's notes sound too, each for half a second.
      song->samples.Add(testing_support::MakeSample(
          {.channel = 9, .lowKey = 36, .highKey = 51, .pcmBytes = 88200}));
      song->tempo = 120.0f;
      CFile file;
      ASSERT_TRUE(file.Open("dravik.sng", CFile::Mode::create));
      WriteSong(file, *song);
    }
    CGraphic::KeepBitmaps(false);
    ASSERT_EQ(songPool.ReleaseMemoryPool(), 1);
    for (const char* name : {"drivers/credits.bmp", "drivers/dravik.bmp"}) {
      const auto bytes = testbitmaps::BmpFile(
          testbitmaps::PackedBitmap(640, 480, 8, testbitmaps::DistinctColours(2),
                                    [](int x, int) { return static_cast<std::uint32_t>(x & 1); }));
      std::ofstream(name, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    }
  }
  void TearDown() override {
    shell.reset();
    host.reset();
    startupPool.ReleaseMemoryPool();
    songPool.ReleaseMemoryPool();
    SDL_Quit();
    fs::current_path(saved);
    fs::remove_all(dir);
  }

  // Runs the program's loop, as Run does, for `ms` milliseconds of real time and then until
  // no message waits, so that a slow machine still handles everything sent before.
  void Loop(std::uint32_t ms) {
    const std::uint32_t end = SDL_GetTicks() + ms;
    while (!shell->quit && (SDL_GetTicks() < end || shell->MainWindow()->PeekMessage())) {
      platform::Window* window = shell->MainWindow();
      if (!window->PeekMessage()) {
        shell->IdleProcess();
        if (shell->quit) break;
        window->Present();
        window->WaitForMessage(1);
        continue;
      }
      shell->HandleMessage(window->GetMessage());
      if (shell->MainWindow()) shell->MainWindow()->Present();
    }
  }

  static void Key(SDL_Keycode key, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = key;
    event.key.windowID = 0;
    SDL_PushEvent(&event);
  }
  static void Click(int x, int y, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.button = SDL_BUTTON_LEFT;
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.button.clicks = 1;
    event.button.x = x;
    event.button.y = y;
    SDL_PushEvent(&event);
  }

  fs::path saved, dir;
  platform::FakeMessageBoxes boxes;
  platform::FakePageLockDevice device;
  platform::ScopedServices services{{&boxes, &device, nullptr, nullptr}};
  std::unique_ptr<Host> host = MakeSdlHost();
  std::unique_ptr<Shell> shell = std::make_unique<Shell>(*host);
};

TEST_F(ProgramTest, KeysAndClicksPlayTheSongAndCloseEndsIt) {
  // The dummy audio driver is an emulation: the sound-card question comes, and is answered
  // Yes by the fake.
  ASSERT_TRUE(shell->StartUp());
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_NE(boxes.shown[0].text.find("No DirectSound Driver Support"), std::string::npos);
  Loop(50);
  CSong& song = *shell->currentSong;
  const platform::Framebuffer& surface = shell->MainWindow()->Surface();
  EXPECT_EQ(surface.Width(), 640);
  // The song screen is drawn: the main picture lies centred, not black.
  CGraphic* main = song.songUI.screens[CSongUI::kMainScreen];
  const int mainX = (640 - main->width) / 2, mainY = (480 - main->height) / 2;
  EXPECT_NE(surface.Pixel(mainX + 1, mainY + 1), 0u);

  Key(SDLK_RETURN, true);
  Key(SDLK_RETURN, false);
  Loop(30);
  ASSERT_TRUE(song.running);

  Key(SDLK_i, true);
  Loop(30);
  EXPECT_NE(song.directionTracks[0].playState, kSilent);
  EXPECT_EQ(song.keyHeld[0], 1);
  Key(SDLK_i, false);
  Loop(30);
  EXPECT_EQ(song.keyHeld[0], 0);

  // A click on loop 5's pad is its key pressed with the latch key: it keeps playing.
  const Rect pad = song.songUI.loopPictureState1[5]->destRect;
  const int x = song.songUI.origin.x + pad.left, y = song.songUI.origin.y + pad.top;
  Click(x, y, true);
  Loop(30);
  Click(x, y, false);
  Loop(30);
  EXPECT_EQ(song.directionTracks[5].latched, 1u);
  EXPECT_NE(song.directionTracks[5].playState, kSilent);

  Key(SDLK_ESCAPE, true);
  Key(SDLK_ESCAPE, false);
  Loop(30);
  EXPECT_FALSE(song.running);

  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  Loop(100);
  EXPECT_TRUE(shell->quit);
  EXPECT_EQ(shell->currentSong, nullptr);
}

// Closing the window while loops play: the sound library's callback must be done with the
// samples before the song's pool is unmapped. The program runs in a child process with the
// real page-lock device, so that a late read of the released pool is a crash, not a quiet
// read of freed heap.
TEST_F(ProgramTest, ClosingWhileLoopsPlayEndsCleanly) {
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    platform::ScopedServices real{{nullptr, &platform::SystemPageLockDevice(), nullptr, nullptr}};
    if (!shell->StartUp()) ::_exit(2);
    Loop(50);
    CSong& song = *shell->currentSong;
    Key(SDLK_RETURN, true);
    Key(SDLK_RETURN, false);
    Loop(30);
    if (!song.running) ::_exit(3);
    Key(SDLK_SPACE, true);
    for (SDL_Keycode key : {SDLK_l, SDLK_i, SDLK_e, SDLK_x}) {
      Key(key, true);
      Key(key, false);
    }
    Key(SDLK_SPACE, false);
    Loop(300);
    if (!song.running || song.synth.SamplesPlaying() == 0) ::_exit(4);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    Loop(100);
    if (!shell->quit || shell->currentSong) ::_exit(5);
    // Time for the audio callback to run again, as it would while the program ends.
    SDL_Delay(300);
    shell.reset();
    SDL_Quit();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
