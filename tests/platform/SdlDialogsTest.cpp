// The dialog layer over SDL's offscreen video: real SDL key and mouse events go in, the
// dialog's state and the drawn surface come out.

#include "platform/sdl/SdlDialogs.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/FileDialog.h"

namespace {

namespace fs = std::filesystem;
using platform::Dialog;
using platform::DialogItem;

class SdlDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ::setenv("DRAVIK_WINDOWED", "1", 1);
    window = platform::SdlWindow::Create("dialogs");
    ASSERT_NE(window, nullptr);
    dialogs = std::make_unique<platform::SdlDialogs>(*window);
    window->Surface().Fill(0x123456);
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  void TearDown() override {
    dialogs.reset();
    window.reset();
    SDL_Quit();
  }

  static void Key(SDL_Keycode key, Uint16 mod = KMOD_NONE) {
    for (const bool down : {true, false}) {
      SDL_Event event{};
      event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
      event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
      event.key.keysym.sym = key;
      event.key.keysym.scancode = SDL_GetScancodeFromKey(key);
      event.key.keysym.mod = mod;
      SDL_PushEvent(&event);
    }
  }
  static void Text(const char* text) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    std::snprintf(event.text.text, sizeof event.text.text, "%s", text);
    SDL_PushEvent(&event);
  }

  std::unique_ptr<platform::SdlWindow> window;
  std::unique_ptr<platform::SdlDialogs> dialogs;
};

TEST_F(SdlDialogsTest, KeysMoveThroughAFileDialogAndChooseAFile) {
  const fs::path dir =
      fs::temp_directory_path() / ("dravik-sdldialogs-" + std::to_string(::getpid()));
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "sub" / "a.mid") << "x";
  std::ofstream(dir / "b.mid") << "x";
  platform::FileDialog dialog(*dialogs, platform::FileDialog::Mode::open, "Open Mix File",
                              {{"Mix Files (*.mid)", "*.mid"}}, dir);
  // Into "sub" by its typed name, then Tab to the list, Down to its one file, Return.
  Text("s");
  Text("u");
  Text("b");
  Key(SDLK_RETURN);
  Key(SDLK_TAB);
  Key(SDLK_DOWN);
  Key(SDLK_RETURN);
  EXPECT_EQ(dialogs->RunModal(dialog), Dialog::kOk);
  EXPECT_EQ(dialog.Chosen(), dir / "sub" / "a.mid");
  fs::remove_all(dir);
}

}  // namespace
