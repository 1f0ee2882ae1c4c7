#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document/Song.h"
#include "document/archive/Archive.h"
#include "memory/Pools.h"
#include "platform/Services.h"
#include "platform/fake/FakeGlobalMemory.h"
#include "platform/fake/FakeMessageBoxes.h"
#include "platform/fake/FakePageLockDevice.h"
#include "shell/Shell.h"
#include "tests/support/Bitmaps.h"
#include "tests/support/FakeSoundSystem.h"
#include "tests/support/SongBuilder.h"

namespace {

namespace fs = std::filesystem;
using Boxes = std::vector<std::string>;

class FakeWindow final : public platform::Window {
 public:
  FakeWindow() : surface_(1024, 768) {}
  platform::Framebuffer& Surface() override { return surface_; }
  void Present() override { ++presents; }
  // Records whether the surface's centre was drawn when it was shown.
  void PresentNow() override {
    shownNow.push_back(surface_.Pixel(surface_.Width() / 2, surface_.Height() / 2) != 0);
  }
  void SetWaitCursor(bool wait) override { cursor.push_back(wait); }
  std::uint32_t Id() const override { return 7; }
  void WaitForMessage(int) override {}
  int presents = 0;
  std::vector<bool> cursor;
  std::vector<bool> shownNow;

 protected:
  void Pump() override {}

 private:
  platform::Framebuffer surface_;
};

class FakeHost final : public Host {
 public:
  bool RegisterWindowClass() override { return registers; }
  std::unique_ptr<platform::Window> CreateMainWindow() override {
    if (!creates) return nullptr;
    auto made = std::make_unique<FakeWindow>();
    window = made.get();
    return made;
  }
  int ValidateSoundCard(std::string& text) override {
    if (window) shownBeforeQuestion = window->shownNow;
    text = soundValid ? "Sound Card validated OK.\r\n"
                      : "DSERR_NODRIVER:Can't find Sound Card Driver.\r\n";
    return soundValid;
  }
  std::uint64_t ExtendedMemoryKb() override { return memoryKb; }
  platform::Clock& Clock() override { return clock; }

  bool registers = true, creates = true, soundValid = true;
  std::uint64_t memoryKb = 1 << 22;
  platform::ManualClock clock;
  FakeWindow* window = nullptr;
  std::vector<bool> shownBeforeQuestion;
};

// A folder with the song and the two pictures, made the current directory for each test.
class ShellTest : public ::testing::Test {
 public:
  void SetUp() override {
    saved = fs::current_path();
    dir = fs::temp_directory_path() / ("dravik-shell-" + std::to_string(::getpid()));
    fs::create_directories(dir / "drivers");
    fs::current_path(dir);
    WriteSong("dravik.sng");
    WritePicture("drivers/credits.bmp");
    WritePicture("drivers/dravik.bmp");
  }
  void TearDown() override {
    shell.reset();
    startupPool.ReleaseMemoryPool();
    songPool.ReleaseMemoryPool();
    fs::current_path(saved);
    fs::remove_all(dir);
  }

  void WriteSong(const std::string& name, int version = 9) {
    ASSERT_EQ(songPool.ReserveMemoryPool(4 << 20), 1);
    {
      std::unique_ptr<CSong> song(new CSong);
      testing_support::BuildSong(*song, 64);
      CFile file;
      ASSERT_TRUE(file.Open(name, CFile::Mode::create));
      ::WriteSong(file, *song);
    }
    CGraphic::KeepBitmaps(false);
    ASSERT_EQ(songPool.ReleaseMemoryPool(), 1);
    if (version != 9) {
      std::fstream file(name, std::ios::in | std::ios::out | std::ios::binary);
      file.put(static_cast<char>(version));
    }
  }
  static void WritePicture(const std::string& name) {
    const auto bytes =
        testbitmaps::BmpFile(testbitmaps::PackedBitmap(64, 48, 8, testbitmaps::DistinctColours(4)));
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

  // Everything as SetUp left it, for the next case of a table.
  void Fresh() {
    shell.reset();
    startupPool.ReleaseMemoryPool();
    songPool.ReleaseMemoryPool();
    fs::create_directories("drivers");
    WriteSong("dravik.sng");
    WritePicture("drivers/credits.bmp");
    WritePicture("drivers/dravik.bmp");
    host = FakeHost();
    device.failOpen = device.failLockCall = false;
    boxes.shown.clear();
    boxes.answers.clear();
    shell = std::make_unique<Shell>(host);
  }

  Boxes Texts() const {
    Boxes texts;
    for (const auto& box : boxes.shown) texts.push_back(box.text);
    return texts;
  }

  fs::path saved, dir;
  platform::FakeMessageBoxes boxes;
  platform::FakePageLockDevice device;
  platform::FakeGlobalMemory memory;
  platform::ScopedServices services{{&boxes, &device, &memory, nullptr}};
  FakeHost host;
  std::unique_ptr<Shell> shell = std::make_unique<Shell>(host);
};

TEST_F(ShellTest, StartsWithTheSongLoadedAndTheEngineStopped) {
  ASSERT_TRUE(shell->StartUp());
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(shell->songLoaded, 1u);
  ASSERT_NE(shell->currentSong, nullptr);
  EXPECT_FALSE(shell->currentSong->running);
  EXPECT_EQ(host.window->cursor, (std::vector<bool>{true, false}));
  // The black window is on the screen before the sound-card check, the loading picture
  // before the load: neither waits for the loop's next present.
  EXPECT_EQ(host.shownBeforeQuestion, std::vector<bool>{false});
  EXPECT_EQ(host.window->shownNow, (std::vector<bool>{false, true}));
  EXPECT_NE(startupPool.Base(), nullptr);
  EXPECT_TRUE(songPool.Contains(shell->currentSong));

  // Closing deletes the song and releases both pools.
  shell->HandleMessage({platform::Message::close});
  EXPECT_TRUE(shell->quit);
  EXPECT_EQ(shell->currentSong, nullptr);
  EXPECT_EQ(startupPool.Base(), nullptr);
  EXPECT_EQ(songPool.Base(), nullptr);
}

TEST_F(ShellTest, StartUpFailuresShowTheirMessageInOrder) {
  const std::string question =
      "DSERR_NODRIVER:Can't find Sound Card Driver.\r\n\nThere is a problem with your sound "
      "card's DirectSound driver.\nDravik will not be able to run.\nDo you want to try anyway?";
  const std::string lowMemory =
      "You have less than 16 Megabytes of RAM.\nYou may experience performance problems.";
  const struct {
    const char* what;
    std::function<void(ShellTest&)> arrange;
    bool started;
    Boxes texts;
  } cases[] = {
      {"no window system",
       [](ShellTest& t) { t.host.registers = false; },
       false,
       {"RegisterClass failure"}},
      {"no window", [](ShellTest& t) { t.host.creates = false; }, false, {"CreateWindow failure"}},
      {"sound card refused",
       [](ShellTest& t) {
         t.host.soundValid = false;
         t.boxes.answers.push_back(platform::BoxAnswer::No);
       },
       false,
       {question}},
      {"sound card accepted anyway, little memory",
       [](ShellTest& t) {
         t.host.soundValid = false;
         t.host.memoryKb = 15000;
       },
       true,
       {question, lowMemory}},
      {"song and pictures missing",
       [](ShellTest&) {
         fs::remove("dravik.sng");
         fs::remove("drivers/credits.bmp");
       },
       false,
       {"Can't find Song File"}},
      {"credits missing",
       [](ShellTest&) { fs::remove("drivers/credits.bmp"); },
       false,
       {"Invalid installation (drivers\\credits.bmp not foudn).  Run 'install.bat'."}},
      {"credits not a picture",
       [](ShellTest&) { std::ofstream("drivers/credits.bmp") << "text"; },
       false,
       {"Trouble loading drivers\\credits.bmp."}},
      {"loading picture missing",
       [](ShellTest&) { fs::remove("drivers/dravik.bmp"); },
       false,
       {"Can't find Loading Graphics File"}},
      {"song of another version",
       [](ShellTest& t) { t.WriteSong("dravik.sng", 8); },
       false,
       {"Invalid Song Version Number", "Error Loading Song File"}},
      {"no locked memory",
       [](ShellTest& t) { t.device.failOpen = true; },
       false,
       {"Couldn't Load dravik.vxd",
        "Not enough physical memory to load this demo.\nQuit other applications or re-boot and "
        "try again.",
        "Couldn't Load dravik.vxd"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    c.arrange(*this);
    EXPECT_EQ(shell->StartUp(), c.started);
    EXPECT_EQ(Texts(), c.texts);
  }
}

// A song named on the command line: its pictures from "drivers" beside it, else the
// program's own; a failure names the file on standard error.
TEST_F(ShellTest, ASongNamedOnTheCommandLine) {
  fs::create_directories("mine/drivers");
  fs::rename("dravik.sng", "mine/my song.sng");
  const fs::path installed = dir / "drivers";
  const ProgramFiles own = FilesForSong("mine/my song.sng", installed);
  EXPECT_EQ(own.song, "mine/my song.sng");
  EXPECT_EQ(own.credits, (installed / "credits.bmp").string()) << "nothing beside the song";

  WritePicture("mine/drivers/credits.bmp");
  WritePicture("mine/drivers/dravik.bmp");
  const ProgramFiles beside = FilesForSong("mine/my song.sng", installed);
  EXPECT_EQ(beside.credits, "mine/drivers/credits.bmp");
  EXPECT_EQ(beside.loading, "mine/drivers/dravik.bmp");
  shell = std::make_unique<Shell>(host, beside);
  ASSERT_TRUE(shell->StartUp());
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_NE(shell->currentSong, nullptr);

  fs::remove_all("mine/drivers");
  const struct {
    const char* what;
    ProgramFiles files;
    std::string text;
  } failures[] = {
      {"song missing", FilesForSong("mine/none.sng", installed), "Can't find Song File"},
      {"no pictures anywhere", FilesForSong("mine/my song.sng", dir / "nowhere"),
       "Invalid installation (drivers\\credits.bmp not foudn).  Run 'install.bat'."},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.what);
    shell.reset();
    startupPool.ReleaseMemoryPool();
    songPool.ReleaseMemoryPool();
    boxes.shown.clear();
    shell = std::make_unique<Shell>(host, f.files);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(shell->StartUp());
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Texts(), Boxes{f.text});
    const std::string& path = f.text == "Can't find Song File" ? f.files.song : f.files.credits;
    EXPECT_NE(error.find(path), std::string::npos) << error;
  }
}

// The program itself: a failed start ends with a non-zero code.
TEST(Program, AFailedStartEndsWithAnError) {
  const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "dravik";
  const std::string command = "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy '" +
                              program.string() + "' /nonexistent/song.sng 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  const int status = ::pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_NE(output.find("/nonexistent/song.sng"), std::string::npos) << output;
}

TEST_F(ShellTest, LoadSongReportsEachFailureAndLeavesNoSong) {
  const struct {
    const char* what;
    std::function<void(ShellTest&)> arrange;
    std::string text, caption;
  } cases[] = {
      {"missing file", [](ShellTest&) { fs::remove("dravik.sng"); }, "dravik.sng",
       "Can't Find File"},
      {"version 10", [](ShellTest& t) { t.WriteSong("dravik.sng", 10); },
       "Invalid Song Version Number", Shell::kCaption},
      {"cut short", [](ShellTest&) { fs::resize_file("dravik.sng", 3000); },
       "Invalid Song Version Number", Shell::kCaption},
      {"pool refused", [](ShellTest& t) { t.device.failLockCall = true; },
       "Not enough physical memory to load this song.\nQuit other applications and try again.",
       Shell::kCaption},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    c.arrange(*this);
    Shell loader(host);
    auto window = std::make_unique<FakeWindow>();
    FakeWindow* shown = window.get();
    loader.UseWindow(std::move(window));
    boxes.shown.clear();
    EXPECT_EQ(loader.LoadSong("dravik.sng"), 0);
    ASSERT_FALSE(boxes.shown.empty());
    EXPECT_EQ(boxes.shown.back().text, c.text);
    EXPECT_EQ(boxes.shown.back().caption, c.caption);
    EXPECT_TRUE(boxes.shown.back().owned);
    EXPECT_EQ(loader.currentSong, nullptr);
    EXPECT_EQ(loader.songLoaded, 0u);
    EXPECT_EQ(songPool.Base(), nullptr);
    if (!shown->cursor.empty()) {
      EXPECT_FALSE(shown->cursor.back()) << "the cursor is restored";
    }
    device.failLockCall = false;
  }
}

TEST_F(ShellTest, MessagesFollowTheScreenThatIsUp) {
  ASSERT_TRUE(shell->StartUp());
  platform::Window& window = *shell->MainWindow();
  auto message = [](platform::Message::Kind kind, int key = 0) {
    platform::Message m;
    m.kind = kind;
    m.key = key;
    return m;
  };
  auto drain = [&] {
    while (!shell->quit && window.PeekMessage()) shell->HandleMessage(window.GetMessage());
  };

  // Stopped: Escape does nothing, Y's release shows the about box.
  shell->HandleMessage(message(platform::Message::keyDown, 27));
  shell->HandleMessage(message(platform::Message::keyUp, 27));
  EXPECT_FALSE(shell->currentSong->running);
  shell->HandleMessage(message(platform::Message::keyUp, 'Y'));
  ASSERT_EQ(Texts(), Boxes{"Dravik Demo"});

  // The exit button's key while stopped brings up the credits; from then on only a click
  // counts, and it closes the program.
  shell->HandleMessage(message(platform::Message::keyUp, kExitButtonKey));
  EXPECT_EQ(shell->creditsShowing, 1u);
  shell->HandleMessage(message(platform::Message::keyDown, 13));
  EXPECT_FALSE(shell->currentSong->running) << "keys are ignored under the credits";
  shell->HandleMessage(message(platform::Message::buttonUp));
  drain();
  EXPECT_TRUE(shell->quit);
  EXPECT_EQ(shell->currentSong, nullptr);
}

}  // namespace
