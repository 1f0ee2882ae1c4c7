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

#include "archive/Archive.h"
#include "memory/Pools.h"
#include "platform/DoubleClick.h"
#include "platform/PageLockDevice.h"
#include "platform/Services.h"
#include "platform/fake/FakeMessageBoxes.h"
#include "platform/fake/FakePageLockDevice.h"
#include "shell/Shell.h"
#include "song/Song.h"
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
        window->WaitForMessage(1000000);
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
  // `clicks` is SDL's own count, which takes any press within 32 pixels for a double click.
  static void Click(int x, int y, bool down, Uint8 clicks = 1) {
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.button = SDL_BUTTON_LEFT;
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.button.clicks = clicks;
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
  CGraphic* main = song.skin.screens[SongScreen::kMainScreen];
  const int mainX = (640 - main->width) / 2, mainY = (480 - main->height) / 2;
  EXPECT_NE(surface.Pixel(mainX + 1, mainY + 1), 0u);

  Key(SDLK_RETURN, true);
  Key(SDLK_RETURN, false);
  Loop(30);
  ASSERT_TRUE(song.running);

  Key(SDLK_i, true);
  Loop(30);
  EXPECT_NE(song.directionTracks[0].playState, PlayState::silent);
  EXPECT_TRUE(song.performance.keyHeld[0]);
  Key(SDLK_i, false);
  Loop(30);
  EXPECT_FALSE(song.performance.keyHeld[0]);

  // A click on loop 5's pad is its key pressed with the latch key: it keeps playing.
  const Rect pad = song.skin.loopLitPicture[5]->destRect;
  const int x = song.screen.origin.x + pad.left, y = song.screen.origin.y + pad.top;
  Click(x, y, true);
  Loop(30);
  Click(x, y, false);
  Loop(30);
  EXPECT_EQ(song.directionTracks[5].latched, 1u);
  EXPECT_NE(song.directionTracks[5].playState, PlayState::silent);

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
    // Close at a moment when samples sound: the song's own notes leave gaps between them.
    for (int wait = 0; wait < 200 && song.running && song.synth.SamplesPlaying() == 0; ++wait) {
      Loop(10);
    }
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

// Quick clicks: on two pads a few pixels apart they are two clicks and start both loops; on
// one spot they are a double click, which on Play clears the mix.
TEST_F(ProgramTest, OnlyQuickClicksOnOneSpotMakeADoubleClick) {
  ASSERT_TRUE(shell->StartUp());
  Loop(30);
  CSong& song = *shell->currentSong;
  // Loops 2 and 4 (neither stops the other) get pads 6 surface pixels apart.
  for (int n : {2, 4}) {
    song.skin.loopLitPicture[n]->destRect = {200 + 3 * n, 200, 203 + 3 * n, 210};
  }
  song.mix.Set(&song.demoMixTrack, false);
  Key(SDLK_RETURN, true);
  Key(SDLK_RETURN, false);
  Loop(30);
  ASSERT_TRUE(song.running);
  const int ox = song.screen.origin.x, oy = song.screen.origin.y;
  for (int n : {2, 4}) {
    Click(ox + 201 + 3 * n, oy + 205, true, n == 2 ? 1 : 2);
    Click(ox + 201 + 3 * n, oy + 205, false, n == 2 ? 1 : 2);
  }
  Loop(30);
  for (int n : {2, 4}) {
    EXPECT_EQ(song.directionTracks[n].latched, 1u) << "loop " << n;
    EXPECT_NE(song.directionTracks[n].playState, PlayState::silent) << "loop " << n;
  }

  // Two quick clicks on Play, one pixel apart, while the song runs.
  const Rect play = song.skin.mixButtonRect[static_cast<int>(SongScreen::MixButton::play)];
  for (int d : {0, 1}) {
    Click(ox + play.left + 2 + d, oy + play.top + 2, true, 1 + d);
    Click(ox + play.left + 2 + d, oy + play.top + 2, false, 1 + d);
  }
  Loop(30);
  EXPECT_EQ(song.mix.Track(), nullptr);
}

// The panel's tempo command through real SDL clicks: the dialog comes up in the program's
// window and takes the keys that arrive while it is up (pushed by a timer, as a user would type
// them then): Tab to "Fast", Space, Return.
TEST_F(ProgramTest, ThePanelsTempoDialogTakesTheKeyboard) {
  ASSERT_TRUE(shell->StartUp());
  Loop(30);
  CSong& song = *shell->currentSong;
  ASSERT_EQ(song.baseTempo, 120.0f);
  // The panel button: its rectangle alone holds this point.
  Click(song.screen.origin.x + 22, song.screen.origin.y + 32, true);
  Click(song.screen.origin.x + 22, song.screen.origin.y + 32, false);
  Loop(30);
  ASSERT_EQ(song.screen.overlayShown, 1u);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_TIMER), 0);
  const SDL_TimerID timer = SDL_AddTimer(
      300,
      [](Uint32, void*) -> Uint32 {
        for (SDL_Keycode key : {SDLK_TAB, SDLK_TAB, SDLK_TAB, SDLK_TAB, SDLK_SPACE, SDLK_RETURN}) {
          Key(key, true);
          Key(key, false);
        }
        return 0;
      },
      nullptr);
  // The tempo command button (the fifth command; the others' rectangles miss this point).
  Click(song.screen.origin.x + 105, song.screen.origin.y + 134, true);
  Click(song.screen.origin.x + 105, song.screen.origin.y + 134, false);
  Loop(30);
  SDL_RemoveTimer(timer);
  EXPECT_EQ(song.tempo, 132.0f);
  EXPECT_EQ(song.screen.overlayShown, 0u) << "the song screen is drawn again, panel closed";
}

TEST(DoubleClick, NeedsTheSameSpotWithinHalfASecond) {
  const struct {
    int x, y;
    std::uint32_t ms;
    bool isDouble;
  } presses[] = {
      {100, 100, 1000, false}, {102, 98, 1400, true},   // within 2 pixels and 500 ms
      {102, 98, 1450, false},                           // a third click starts afresh
      {105, 98, 1500, false},  {105, 98, 2001, false},  // 3 pixels away; then too late
      {105, 98, 2500, true},   {200, 10, 2600, false}, {200, 13, 2700, false},
  };
  platform::DoubleClick clicks;
  for (const auto& p : presses) {
    EXPECT_EQ(clicks.Press(p.x, p.y, p.ms), p.isDouble) << p.x << "," << p.y << " at " << p.ms;
  }
}

}  // namespace
