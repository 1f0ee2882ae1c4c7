// The dialog layer over SDL's offscreen video: real SDL key and mouse events go in, the
// dialog's state and the drawn surface come out.

#include "platform/sdl/SdlDialogs.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "platform/FileDialog.h"

namespace {

namespace fs = std::filesystem;
using platform::Dialog;
using platform::DialogItem;
using platform::DialogUnitsToPixelsY;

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
  static void Click(int x, int y, int times = 1) {
    for (int i = 0; i < times; ++i) {
      for (const bool down : {true, false}) {
        SDL_Event event{};
        event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.button = SDL_BUTTON_LEFT;
        event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.button.clicks = static_cast<Uint8>(i + 1);
        event.button.x = x;
        event.button.y = y;
        SDL_PushEvent(&event);
      }
    }
  }
  // The middle of a control on the surface.
  static SDL_Point Centre(const Dialog& d, int id) {
    const platform::Rect p = platform::DialogUnitsToPixels(d.Item(id).place);
    const int left = d.frame.left + platform::kDialogBorder;
    const int top = d.frame.top + platform::kDialogBorder + platform::kDialogCaptionHeight;
    return {left + (p.left + p.right) / 2, top + (p.top + p.bottom) / 2};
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
  // Into "sub" by its typed name; a name typed, then a file picked in the list with Tab and
  // Down; back in the name box (Shift+Tab) the picked name is there, and typing adds to it.
  Text("s");
  Text("u");
  Text("b");
  Key(SDLK_RETURN);
  Text("x");
  Key(SDLK_TAB);
  Key(SDLK_DOWN);
  Key(SDLK_TAB, KMOD_LSHIFT);
  Key(SDLK_END);
  Text("1");
  Key(SDLK_RETURN);
  EXPECT_EQ(dialogs->RunModal(dialog), Dialog::kOk);
  EXPECT_EQ(dialog.Chosen(), dir / "sub" / "a.mid1");
  fs::remove_all(dir);
}

// Typing goes into the file name at once, in the Open dialog as in the Save dialog, and in a
// dialog opened after another.
TEST_F(SdlDialogsTest, TheFileNameHasTheKeyboardInEveryFileDialog) {
  const fs::path dir =
      fs::temp_directory_path() / ("dravik-sdlfocus-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "a.mid") << "x";
  using Mode = platform::FileDialog::Mode;
  for (const Mode mode : {Mode::save, Mode::open, Mode::open, Mode::save}) {
    SCOPED_TRACE(mode == Mode::open ? "open" : "save");
    platform::FileDialog dialog(*dialogs, mode, "File", {{"Mix Files (*.mid)", "*.mid"}}, dir);
    platform::OpenDialog(dialog, 640, 480);
    // The pointer rests on the list's first line, where the panel's button was.
    const SDL_Point list = Centre(dialog, platform::FileDialog::kList);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = list.x;
    motion.motion.y = list.y - DialogUnitsToPixelsY(53) + 8;
    SDL_PushEvent(&motion);
    Text("b");
    Text(".");
    Text("m");
    Key(SDLK_RETURN);
    EXPECT_EQ(dialogs->RunModal(dialog), Dialog::kOk);
    EXPECT_EQ(dialog.Chosen(), dir / "b.m");
  }
  fs::remove_all(dir);
}

// An edit box, two radio buttons, a list, a button that asks a question, Cancel and OK.
class TestDialog final : public Dialog {
 public:
  static constexpr int kEdit = 10, kFirst = 20, kSecond = 21, kList = 30, kAsk = 40;
  TestDialog(platform::DialogLayer& layer, platform::SdlWindow& window)
      : Dialog("Test", 200, 120), layer_(layer), window_(window) {
    Add({DialogItem::edit, kEdit, {10, 10, 100, 24}});
    Add({DialogItem::radio, kFirst, {10, 30, 60, 40}, "First"});
    Add({DialogItem::radio, kSecond, {70, 30, 130, 40}, "Second"});
    DialogItem list{DialogItem::list, kList, {10, 45, 100, 95}};
    list.entries = {"one", "two", "three"};
    Add(std::move(list));
    Add({DialogItem::button, kAsk, {110, 45, 160, 59}, "Ask"});
    Add({DialogItem::button, kCancel, {110, 100, 150, 114}, "Cancel"});
    DialogItem ok{DialogItem::button, kOk, {150, 100, 190, 114}, "OK"};
    ok.isDefault = true;
    Add(std::move(ok));
  }
  void Opening(int width, int height) override { platform::CentreDialog(*this, width, height); }
  void Command(int id) override {
    if (id == kAsk) {
      // The dialog is on the surface under the question.
      const platform::Framebuffer& surface = window_.Surface();
      faceUnderQuestion = surface.Pixel(frame.right - 5, frame.bottom - 5);
      answer = platform::Ask(layer_, "Sure?", "Question", platform::BoxButtons::YesNo);
      return;
    }
    Dialog::Command(id);
  }
  void Activated(int id, int index) override { activated.push_back({id, index}); }

  std::uint32_t faceUnderQuestion = 0;
  platform::BoxAnswer answer = platform::BoxAnswer::Ok;
  std::vector<std::pair<int, int>> activated;

 private:
  platform::DialogLayer& layer_;
  platform::SdlWindow& window_;
};

TEST_F(SdlDialogsTest, TheMouseClicksChecksAndChoosesAndTheSurfaceIsPutBack) {
  const std::vector<std::uint32_t> before = window->Surface().Pixels();
  TestDialog d(*dialogs, *window);
  platform::OpenDialog(d, 640, 480);  // where RunModal will place it
  const SDL_Point second = Centre(d, TestDialog::kSecond), ask = Centre(d, TestDialog::kAsk);
  const SDL_Point list = Centre(d, TestDialog::kList), ok = Centre(d, Dialog::kOk);
  Text("4");
  Text("2");
  Key(SDLK_BACKSPACE);
  Text("7");
  Click(second.x - 20, second.y);
  Click(ask.x, ask.y);
  Key(SDLK_ESCAPE);  // the question's answer: No
  // The list's first line lies at its top: a double click on it.
  Click(list.x, list.y - DialogUnitsToPixelsY(25) + 6, 2);
  Click(ok.x, ok.y);
  EXPECT_EQ(dialogs->RunModal(d), Dialog::kOk);
  EXPECT_EQ(d.Item(TestDialog::kEdit).text, "47");
  EXPECT_TRUE(d.Item(TestDialog::kSecond).checked);
  EXPECT_EQ(d.faceUnderQuestion, 0xC0C0C0u);
  EXPECT_EQ(d.answer, platform::BoxAnswer::No);
  EXPECT_EQ(d.activated, (std::vector<std::pair<int, int>>{{TestDialog::kList, 0}}));
  EXPECT_EQ(window->Surface().Pixels(), before) << "what the dialog covered is back";
}

// A label and a button that, clicked, keeps what the surface shows and ends the dialog.
class LabelDialog final : public Dialog {
 public:
  static constexpr int kText = 10, kLook = 11;
  LabelDialog(platform::SdlWindow& window, std::string text)
      : Dialog("Label", 120, 40), window_(window) {
    Add({DialogItem::button, kLook, {10, 20, 60, 34}, "Look"});
    Add({DialogItem::label, kText, {10, 5, 110, 15}, std::move(text)});
  }
  void Command(int id) override {
    if (id != kLook) return Dialog::Command(id);
    seen = window_.Surface().Pixels();
    End(kOk);
  }
  std::vector<std::uint32_t> seen;

 private:
  platform::SdlWindow& window_;
};

// File names in other scripts: Cyrillic and Greek letters are drawn as themselves; what the
// font lacks is drawn as the replacement character, never as a question mark.
TEST_F(SdlDialogsTest, NamesBeyondLatin1ShowAsThemselvesOrVisiblyNot) {
  auto look = [&](const char* text) {
    LabelDialog d(*window, text);
    platform::OpenDialog(d, 640, 480);
    const SDL_Point at = Centre(d, LabelDialog::kLook);
    Click(at.x, at.y);
    EXPECT_EQ(dialogs->RunModal(d), Dialog::kOk);
    return d.seen;
  };
  const auto question = look("take?.mid"), cyrillic = look("take\u0416.mid"),
             greek = look("take\u03A9.mid"), han = look("take\u65E5.mid");
  ASSERT_FALSE(question.empty());
  EXPECT_NE(cyrillic, question);
  EXPECT_NE(greek, question);
  EXPECT_NE(greek, cyrillic);
  EXPECT_NE(han, question);
}

TEST_F(SdlDialogsTest, ACloseRequestCancelsEveryOpenDialogAndStaysForTheWindow) {
  TestDialog d(*dialogs, *window);
  platform::OpenDialog(d, 640, 480);
  const SDL_Point ask = Centre(d, TestDialog::kAsk);
  Text("5");
  Click(ask.x, ask.y);
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  EXPECT_EQ(dialogs->RunModal(d), Dialog::kCancel);
  EXPECT_EQ(d.answer, platform::BoxAnswer::No);
  ASSERT_TRUE(window->HasQueued());
  EXPECT_EQ(window->GetMessage().kind, platform::Message::close);

  // The next dialog runs as usual, with its own text.
  TestDialog next(*dialogs, *window);
  Key(SDLK_END);
  Text("7");
  Key(SDLK_RETURN);
  EXPECT_EQ(dialogs->RunModal(next), Dialog::kOk);
  EXPECT_EQ(next.Item(TestDialog::kEdit).text, "7");
}

}  // namespace

// A window at twice the surface's size: the dialogs are drawn at the window's resolution, their
// caption bar twice as high and their text with strokes a window pixel wide (not surface pixels
// doubled); the surface under them is left as it was, and the window shows it again after.
TEST_F(SdlDialogsTest, AtAWindowScaleOfTwoTheDialogsDrawAtTheWindowsResolution) {
  dialogs.reset();
  window.reset();
  ::setenv("DRAVIK_WINDOWED", "2", 1);
  window = platform::SdlWindow::Create("dialogs");
  ::setenv("DRAVIK_WINDOWED", "1", 1);
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(window->Scale(), 2);
  dialogs = std::make_unique<platform::SdlDialogs>(*window);
  window->Surface().Fill(0x123456);
  window->PresentNow();
  const std::vector<std::uint32_t> under = window->Surface().Pixels();

  // The window's pixels as 0xRRGGBB.
  auto shown = [&] {
    SDL_Surface* target = SDL_GetWindowSurface(window->Native());
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(target->w * target->h));
    SDL_LockSurface(target);
    for (int y = 0; y < target->h; ++y) {
      for (int x = 0; x < target->w; ++x) {
        Uint32 value;
        std::memcpy(&value, static_cast<Uint8*>(target->pixels) + y * target->pitch + x * 4, 4);
        Uint8 r, g, b;
        SDL_GetRGB(value, target->format, &r, &g, &b);
        pixels[static_cast<std::size_t>(y * target->w + x)] = std::uint32_t(r) << 16 | g << 8 | b;
      }
    }
    SDL_UnlockSurface(target);
    return std::make_pair(target->w, pixels);
  };
  struct Look final : Dialog {
    explicit Look(std::function<void()> look) : Dialog("Scaled Caption", 120, 40), look(look) {
      Add({DialogItem::button, kOk, {10, 20, 60, 34}, "Look"});
    }
    void Command(int id) override {
      look();
      Dialog::Command(id);
    }
    std::function<void()> look;
  };
  std::pair<int, std::vector<std::uint32_t>> seen;
  Look d([&] { seen = shown(); });
  platform::OpenDialog(d, 640, 480);
  const SDL_Point at = Centre(d, Dialog::kOk);
  Click(at.x * 2, at.y * 2);
  EXPECT_EQ(dialogs->RunModal(d), Dialog::kOk);
  ASSERT_EQ(seen.first, 1280);
  auto pixel = [&](int x, int y) { return seen.second[static_cast<std::size_t>(y * 1280 + x)]; };

  // The caption bar's height, down a column beside its text.
  const int column = (d.frame.right - platform::kDialogBorder - 2) * 2;
  int bar = 0;
  for (int y = d.frame.top * 2; y < d.frame.bottom * 2; ++y) bar += pixel(column, y) == 0x000080;
  EXPECT_EQ(bar, 2 * (platform::kDialogCaptionHeight - 1));
  // Its text: somewhere a window pixel differs from its neighbour within a surface pixel.
  int sharp = 0, ink = 0;
  for (int y = (d.frame.top + platform::kDialogBorder) * 2;
       y < (d.frame.top + platform::kDialogBorder + platform::kDialogCaptionHeight) * 2; ++y) {
    for (int x = d.frame.left * 2; x < d.frame.right * 2; x += 2) {
      ink += pixel(x, y) == 0xFFFFFF;
      sharp += pixel(x, y) != pixel(x + 1, y);
    }
  }
  EXPECT_GT(ink, 100) << "the caption is written";
  EXPECT_GT(sharp, 10) << "the text is drawn at the window's resolution";
  EXPECT_EQ(window->Surface().Pixels(), under) << "the surface keeps what the dialog covers";
  const auto after = shown();
  EXPECT_EQ(after.second[static_cast<std::size_t>((at.y * 2) * 1280 + at.x * 2)], 0x123456u)
      << "the window shows the surface again";
}
