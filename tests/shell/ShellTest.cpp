#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive/Archive.h"
#include "memory/Pools.h"
#include "platform/FileDialog.h"
#include "platform/Keys.h"
#include "platform/Services.h"
#include "platform/fake/FakeConfigDirectories.h"
#include "platform/fake/FakeDialogs.h"
#include "platform/fake/FakeGlobalMemory.h"
#include "platform/fake/FakeMessageBoxes.h"
#include "platform/fake/FakeMidiInput.h"
#include "platform/fake/FakePageLockDevice.h"
#include "shell/MidiMapFile.h"
#include "shell/Shell.h"
#include "song/Song.h"
#include "tests/support/Bitmaps.h"
#include "tests/support/FakeSoundSystem.h"
#include "tests/support/SongBuilder.h"
#include "tools/songtool/Render.h"

#include <nlohmann/json.hpp>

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
  void WaitForMessage(std::int64_t) override {}
  void Wake() override { ++wakes; }
  std::int64_t PresentDueNs() const override { return presentDue; }
  std::int64_t presentDue = -1;  // when held-back changes are due to be shown, in ns
  int presents = 0;
  std::atomic<int> wakes{0};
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
  std::unique_ptr<platform::DialogLayer> CreateDialogLayer(platform::Window&) override {
    return dialogs.Handle();
  }
  std::unique_ptr<platform::MidiInput> CreateMidiInput() override {
    if (!midiSystem) return nullptr;
    auto made = std::make_unique<platform::FakeMidiInput>();
    made->ports = midiPorts;
    midi = made.get();
    return made;
  }
  platform::ConfigDirectories& Config() override { return config; }

  bool registers = true, creates = true, soundValid = true;
  std::uint64_t memoryKb = 1 << 22;
  platform::ManualClock clock;
  platform::FakeDialogs dialogs;
  FakeWindow* window = nullptr;
  std::vector<bool> shownBeforeQuestion;
  bool midiSystem = true;
  std::vector<std::string> midiPorts{"Pads:Pads MIDI 1 20:0"};
  platform::FakeMidiInput* midi = nullptr;
  platform::FakeConfigDirectories config;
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
    fs::remove("dravik.sng");  // it may be a FIFO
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
      {"song a FIFO, which would wait for a writer for ever",
       [](ShellTest&) {
         fs::remove("dravik.sng");
         ASSERT_EQ(::mkfifo("dravik.sng", 0600), 0);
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
       "Invalid Song Version Number", kProgramCaption},
      {"cut short", [](ShellTest&) { fs::resize_file("dravik.sng", 3000); },
       "Invalid Song Version Number", kProgramCaption},
      {"pool refused", [](ShellTest& t) { t.device.failLockCall = true; },
       "Not enough physical memory to load this song.\nQuit other applications and try again.",
       kProgramCaption},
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
  shell->HandleMessage(message(platform::Message::keyUp, Code(ScreenCommand::exitButton)));
  EXPECT_EQ(shell->creditsShowing, 1u);
  shell->HandleMessage(message(platform::Message::keyDown, 13));
  EXPECT_FALSE(shell->currentSong->running) << "keys are ignored under the credits";
  shell->HandleMessage(message(platform::Message::buttonUp));
  drain();
  EXPECT_TRUE(shell->quit);
  EXPECT_EQ(shell->currentSong, nullptr);
}

// Every note that reaches the synth, with its tick.
struct NoteList final : NoteObserver {
  void NoteOn(std::uint8_t channel, std::uint8_t key, std::uint8_t velocity,
              std::uint32_t tick) override {
    notes.push_back({tick, 1u, channel, key, velocity});
  }
  void NoteOff(std::uint8_t channel, std::uint8_t key, std::uint8_t velocity,
               std::uint32_t tick) override {
    notes.push_back({tick, 0u, channel, key, velocity});
  }
  std::vector<std::vector<std::uint32_t>> Before(std::uint32_t tick) const {
    std::vector<std::vector<std::uint32_t>> before;
    for (const auto& note : notes) {
      if (note[0] < tick) before.push_back(note);
    }
    return before;
  }
  std::vector<std::vector<std::uint32_t>> notes;
};

// The program with its song loaded, its sound a fake and its clock in the test's hands.
class MixCommandShellTest : public ShellTest {
 protected:
  void Start() {
    ASSERT_TRUE(shell->StartUp());
    song = shell->currentSong;
    song->synth.UseSoundSystem(sound);
    song->synth.SetObserver(&notes);
    host.clock.now = 1000;
    Drain();
  }
  void Message(platform::Message::Kind kind, int key = 0, int x = 0, int y = 0) {
    platform::Message m;
    m.kind = kind;
    m.key = key;
    m.x = x;
    m.y = y;
    shell->HandleMessage(m);
    Drain();
  }
  void Drain() {
    while (!shell->quit && shell->PeekMessage()) {
      shell->HandleMessage(shell->MainWindow()->GetMessage());
    }
  }
  // Bytes from the controller, sent on a thread of their own as the port's thread does.
  void Pad(const std::vector<std::uint8_t>& bytes) {
    std::thread port([&] { host.midi->Send(bytes); });
    port.join();
    Drain();
  }
  // Milliseconds of the engine's idle passes, one a millisecond.
  void Play(std::uint32_t ms) {
    for (std::uint32_t i = 0; i < ms; ++i) {
      host.clock.Advance(1);
      shell->IdleProcess();
    }
  }
  // A release on the panel's command button `k`, as its press left the screen.
  void Command(SongScreen::CommandButton k) {
    song->screen.overlayShown = 1;
    song->screen.pressedButton = static_cast<std::int16_t>(static_cast<int>(k) + 6);
    Message(platform::Message::buttonUp);
  }
  static platform::FakeDialogs::Step Choose(std::string name) {
    return [name](platform::Dialog& d) {
      d.Type(platform::FileDialog::kName, name);
      d.Return();
    };
  }

  testing_support::FakeSoundSystem sound;
  NoteList notes;
  CSong* song = nullptr;
};

// The loop sleeps until the next message while the song is stopped, and while it plays no
// longer than until the next engine pass is due or the meter falls.
TEST_F(MixCommandShellTest, TheLoopSleepsUntilAMessageOrTheNextPassDue) {
  Start();
  EXPECT_LT(shell->WaitNs(), 0);
  // Changes held back for the next frame wake the loop, stopped or playing, when they come
  // before the next pass, and no later.
  host.window->presentDue = 3'000'000;
  EXPECT_EQ(shell->WaitNs(), 3'000'000);
  Message(platform::Message::keyDown, platform::kVkReturn);
  ASSERT_TRUE(song->running);
  host.window->presentDue = 1;
  EXPECT_EQ(shell->WaitNs(), 1);
  host.window->presentDue = 60'000'000'000;
  EXPECT_LT(shell->WaitNs(), host.window->presentDue);
  host.window->presentDue = -1;
  bool meterFell = false;
  for (int i = 0; i < 50; ++i) {
    sound.playing = i < 10 ? 16 : 0;  // the meter lights, then falls away
    Play(7);
    const std::int64_t wait = shell->WaitNs();
    const std::int64_t due = song->NextPassNs() - host.clock.Nanoseconds();
    ASSERT_GE(wait, 0);
    ASSERT_LE(wait, due);
    // The meter's next lamp goes out at most a frame late: with a pass, or on its own.
    const std::int64_t falls = song->screen.meter.FallsInMs();
    if (falls >= 0) {
      ASSERT_LE(wait, (std::max<std::int64_t>(falls, 16) + 16) * 1000000);
    }
    meterFell |= falls >= 0 && i >= 10;
  }
  EXPECT_TRUE(meterFell);
  Message(platform::Message::keyDown, platform::kVkEscape);
  Message(platform::Message::keyUp, platform::kVkEscape);
  ASSERT_FALSE(song->running);
  EXPECT_LT(shell->WaitNs(), 0);
}

TEST_F(MixCommandShellTest, ARecordedPerformanceSavedAndOpenedIntoAFreshSongPlaysTheSameNotes) {
  Start();
  // The record button (its rectangle alone holds this point) arms the recording and starts.
  const auto origin = song->screen.origin;
  Message(platform::Message::buttonDown, 0, origin.x + 21, origin.y + 31);
  ASSERT_TRUE(song->running);
  ASSERT_TRUE(song->mix.flags & MixSlot::kRecording);
  const std::uint32_t start = host.clock.now;
  // A performance: loops by letter, a latched loop, the break and the pitch shift.
  const struct {
    std::uint32_t at;
    platform::Message::Kind kind;
    int key;
  } keys[] = {
      {100, platform::Message::keyDown, 'I'},  {700, platform::Message::keyUp, 'I'},
      {900, platform::Message::keyDown, ' '},  {950, platform::Message::keyDown, 'O'},
      {1000, platform::Message::keyUp, 'O'},   {1050, platform::Message::keyUp, ' '},
      {1500, platform::Message::keyDown, 'E'}, {1800, platform::Message::keyDown, 17},
      {2100, platform::Message::keyUp, 17},    {2400, platform::Message::keyDown, 9},
      {2900, platform::Message::keyUp, 9},     {3300, platform::Message::keyUp, 'E'},
  };
  for (const auto& k : keys) {
    Play(start + k.at - host.clock.now);
    Message(k.kind, k.key);
  }
  Play(start + 5000 - host.clock.now);
  Message(platform::Message::keyDown, 27);
  Message(platform::Message::keyUp, 27);
  ASSERT_FALSE(song->running);
  ASSERT_NE(song->mix.Track(), nullptr);
  const auto live = notes.notes;
  ASSERT_GT(live.size(), 10u);

  // Saved through the panel and the file dialog.
  host.dialogs.steps.push_back(Choose("take.mid"));
  Command(SongScreen::CommandButton::saveMix);
  ASSERT_EQ(host.dialogs.shown.size(), 1u);
  ASSERT_TRUE(fs::exists("take.mid"));
  EXPECT_EQ(song->mix.fileName, (dir / "take.mid").string());

  // The song tool plays the saved mix with the same song: the same notes at the same ticks.
  shell.reset();
  RenderOptions render;
  render.song = "dravik.sng";
  render.output = "replay.wav";
  render.mix = "take.mid";
  render.trace = "replay.jsonl";
  render.seconds = 5;
  std::ostringstream renderOut, renderErr;
  ASSERT_EQ(RenderSong(render, renderOut, renderErr), 0) << renderErr.str();
  NoteList rendered;
  std::ifstream trace("replay.jsonl");
  for (std::string line; std::getline(trace, line);) {
    const auto json = nlohmann::json::parse(line);
    if (json["ev"] != "noteon" && json["ev"] != "noteoff") continue;
    rendered.notes.push_back({json["tick"].get<std::uint32_t>(), json["ev"] == "noteon" ? 1u : 0u,
                              json["ch"].get<std::uint32_t>(), json["key"].get<std::uint32_t>(),
                              json["vel"].get<std::uint32_t>()});
  }

  // A fresh program and song; the mix opened through the panel and played.
  shell = std::make_unique<Shell>(host);
  notes.notes.clear();
  Start();
  host.dialogs.steps.push_back(Choose("take.mid"));
  Command(SongScreen::CommandButton::openMix);
  ASSERT_NE(song->mix.Track(), nullptr);
  const std::uint32_t loop = song->mix.Track()->loopLength;
  EXPECT_GT(loop, 0u);
  Message(platform::Message::keyDown, 13);
  ASSERT_TRUE(song->running);
  ASSERT_TRUE(song->mix.flags & MixSlot::kPlayback);
  Play(5000);
  NoteList liveNotes;
  liveNotes.notes = live;
  // The mix loops at its last whole bar: up to there the replay is the performance.
  EXPECT_EQ(notes.Before(loop), liveNotes.Before(loop));
  EXPECT_EQ(rendered.Before(loop), liveNotes.Before(loop));
  EXPECT_GT(liveNotes.Before(loop).size(), 10u);
}

TEST_F(MixCommandShellTest, CommandsRunWhileStoppedAndTheSongScreenIsDrawnAgainAfterwards) {
  Start();
  host.dialogs.steps.push_back([](platform::Dialog& d) {
    d.Click(1089);  // "Fast"
    d.Return();
  });
  Command(SongScreen::CommandButton::tempo);
  ASSERT_EQ(host.dialogs.shown.size(), 1u);
  EXPECT_EQ(host.dialogs.shown[0].caption, "Tempo ");
  EXPECT_FLOAT_EQ(song->tempo, song->baseTempo * 1.1f);
  EXPECT_EQ(song->screen.overlayShown, 0u) << "a command done closes the panel";

  Command(SongScreen::CommandButton::effects);
  EXPECT_EQ(host.dialogs.shown.back().caption, "Effects Settings");

  // Return starts the song (closing the panel); then the commands wait.
  song->screen.ShowOverlay();
  Message(platform::Message::keyDown, 13);
  ASSERT_TRUE(song->running);
  const std::size_t dialogs = host.dialogs.shown.size();
  for (auto k : {SongScreen::CommandButton::openMix, SongScreen::CommandButton::saveMixAs,
                 SongScreen::CommandButton::tempo}) {
    Command(k);
  }
  EXPECT_EQ(host.dialogs.shown.size(), dialogs);
  EXPECT_TRUE(song->running);
}

// The demo mix acts at its press: it becomes the mix and the song starts with it from the main
// face, play lit. Clearing acts at the release and leaves the panel up.
TEST_F(MixCommandShellTest, TheDemoMixStartsTheSongAndClearingLeavesThePanelUp) {
  Start();
  SongScreen& screen = song->screen;
  auto click = [&](SongScreen::CommandButton k, platform::Message::Kind kind) {
    for (Rect& rect : song->skin.commandButtonRect) rect = {};
    song->skin.commandButtonRect[static_cast<int>(k)] = {100, 100, 120, 120};
    Message(kind, 0, screen.origin.x + 110, screen.origin.y + 110);
  };
  screen.ShowOverlay();
  click(SongScreen::CommandButton::clearMix, platform::Message::buttonDown);
  click(SongScreen::CommandButton::clearMix, platform::Message::buttonUp);
  EXPECT_EQ(Texts(), Boxes{"Your mix track has been cleared."});
  EXPECT_EQ(screen.overlayShown, 1u);

  click(SongScreen::CommandButton::demoMix, platform::Message::buttonDown);
  EXPECT_EQ(Texts(), (Boxes{"Your mix track has been cleared.", "Demo mix loaded."}));
  EXPECT_EQ(song->mix.Track(), &song->demoMixTrack);
  EXPECT_TRUE(song->running);
  EXPECT_TRUE(song->mix.flags & MixSlot::kPlayback);
  EXPECT_EQ(screen.overlayShown, 0u);
  click(SongScreen::CommandButton::demoMix, platform::Message::buttonUp);
  EXPECT_TRUE(song->running);
}

// The panel belongs to the stopped song. A repaint keeps it up; Escape closes it; the start
// key closes it and starts the song, as the panel's play button does, so the song screen is
// never drawn over it.
TEST_F(MixCommandShellTest, RepaintsKeepThePanelAndTheStartAndStopKeysCloseIt) {
  Start();
  SongScreen& screen = song->screen;
  screen.ShowOverlay();
  Message(platform::Message::paint);
  EXPECT_EQ(screen.overlayShown, 1u);

  Message(platform::Message::keyDown, platform::kVkEscape);
  EXPECT_EQ(screen.overlayShown, 1u) << "Escape acts on its release";
  Message(platform::Message::keyUp, platform::kVkEscape);
  EXPECT_EQ(screen.overlayShown, 0u);
  EXPECT_FALSE(song->running);

  screen.ShowOverlay();
  Message(platform::Message::keyDown, platform::kVkReturn);
  EXPECT_EQ(screen.overlayShown, 0u);
  ASSERT_TRUE(song->running);
  Play(100);
  Message(platform::Message::paint);
  EXPECT_EQ(screen.overlayShown, 0u);
  EXPECT_TRUE(song->running);
}

}  // namespace

namespace {

// The events of a recorded mix: tick, status and code.
std::vector<std::vector<std::uint32_t>> MixEvents(CSong& song) {
  std::vector<std::vector<std::uint32_t>> events;
  CTrack* track = song.mix.Track();
  if (!track) return events;
  std::uint32_t time;
  std::uint8_t bytes[3];
  track->midiData.BeginRead();
  while (track->midiData.ReadEvent(time, bytes) == CMemMidiFile::kOk) {
    events.push_back({time, bytes[0], bytes[1]});
  }
  return events;
}

}  // namespace

// One performance played twice, from the keys and from a controller's pads: the same notes
// reach the synth and the same mix is recorded.
TEST_F(MixCommandShellTest, PadsPlayWhatTheKeysPlay) {
  const struct {
    std::uint32_t at;
    platform::Message::Kind kind;
    int key;
    std::vector<std::uint8_t> pad;
  } steps[] = {
      {0, platform::Message::keyDown, 13, {0x99, 56, 127}},  // start
      {0, platform::Message::keyUp, 13, {0x89, 56, 0}},
      {100, platform::Message::keyDown, 'I', {0x99, 36, 100}},  // loop 0
      {600, platform::Message::keyUp, 'I', {36, 0}},            // running status, velocity 0
      {800, platform::Message::keyDown, ' ', {0xB0, 64, 127}},  // latch (the sustain pedal)
      {850, platform::Message::keyDown, 'E', {0x90, 44, 90}},   // loop 8
      {900, platform::Message::keyUp, 'E', {0x80, 44, 0}},
      {950, platform::Message::keyUp, ' ', {0xB0, 64, 0}},
      {1200, platform::Message::keyDown, 17, {0x90, 53, 100}},  // break
      {1500, platform::Message::keyUp, 17, {0x90, 53, 0}},
      {1700, platform::Message::keyDown, 9, {0x90, 55, 100}},  // pitch shift
      {2100, platform::Message::keyUp, 9, {0x90, 55, 0}},
      {3000, platform::Message::keyDown, 27, {0x90, 57, 100}},  // stop, on the release
      {3000, platform::Message::keyUp, 27, {0x90, 57, 0}},
  };
  std::vector<std::vector<std::uint32_t>> played[2], recorded[2];
  for (int byPads = 0; byPads < 2; ++byPads) {
    shell = std::make_unique<Shell>(host);
    notes.notes.clear();
    testing::internal::CaptureStderr();
    Start();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "dravik: MIDI input: Pads:Pads MIDI 1 20:0\n");
    song->mix.ArmRecording();
    const std::uint32_t start = host.clock.now;
    for (const auto& step : steps) {
      Play(start + step.at - host.clock.now);
      if (byPads) {
        Pad(step.pad);
      } else {
        Message(step.kind, step.key);
      }
      if (step.at == 0) {
        ASSERT_TRUE(song->running);
      }
    }
    EXPECT_FALSE(song->running);
    played[byPads] = notes.notes;
    recorded[byPads] = MixEvents(*song);
  }
  EXPECT_GT(played[0].size(), 10u);
  EXPECT_EQ(played[1], played[0]);
  EXPECT_EQ(recorded[1], recorded[0]);
  EXPECT_EQ(recorded[0].size(), 11u);
  EXPECT_GE(host.window->wakes, 14) << "every message the port sent woke the loop";
}

TEST_F(ShellTest, WithoutAMidiSystemOrPortTheProgramRunsAsBeforeAndSaysSoOnce) {
  const struct {
    bool system;
    std::vector<std::string> ports;
    std::string port;
    std::string says;
  } cases[] = {
      {false, {}, "", "dravik: no MIDI input: no MIDI system\n"},
      {true, {}, "", "dravik: no MIDI input: no MIDI input port\n"},
      {true, {"Pads"}, "Keys", "dravik: no MIDI input: no MIDI input port named Keys\n"},
      {true, {"Pads:Pads 1", "Keys:Keys 1"}, "Keys", "dravik: MIDI input: Keys:Keys 1\n"},
  };
  for (const auto& c : cases) {
    Fresh();
    host.midiSystem = c.system;
    host.midiPorts = c.ports;
    shell = std::make_unique<Shell>(host, ProgramFiles{}, MidiSettings{c.port, ""});
    testing::internal::CaptureStderr();
    ASSERT_TRUE(shell->StartUp());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.says);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(shell->midi.PortName(),
              c.says.find("no MIDI") == std::string::npos ? c.ports.back() : std::string());
    // The keys work as ever.
    shell->HandleMessage({platform::Message::keyUp, 'Y'});
    EXPECT_EQ(Texts(), Boxes{"Dravik Demo"});
  }
}

// While the sound's server is gone the screen's status says so, once; when it is back the
// status shows the MIDI port again.
TEST_F(MixCommandShellTest, TheStatusSaysWhileTheSoundsServerIsGone) {
  Start();
  SongScreen& screen = song->screen;
  const std::string port = screen.panelLine;
  Message(platform::Message::keyDown, platform::kVkReturn);
  ASSERT_TRUE(song->running);
  sound.lost = true;
  Play(5);
  EXPECT_EQ(screen.panelLine, Shell::kSoundLostLine);
  sound.lost = false;
  Play(5);
  EXPECT_EQ(screen.panelLine, port);
}

// With the panel up, a click on a loop's pad (or its key, for the pads under the panel) and
// then a pad pressed on the controller bind them: the panel says so, and whether the user's
// file keeps it, and the pad plays the loop.
TEST_F(MixCommandShellTest, LearnOnThePanelBindsTheNextPadPressedAndSavesIt) {
  const fs::path user = dir / "config" / "Dravik Technologies, Inc." / "Dravik Demo" / "midi.toml";
  shell = std::make_unique<Shell>(host, ProgramFiles{}, MidiSettings{"", user.string()});
  Start();
  SongScreen& screen = song->screen;
  // Command buttons in a row, with room for the panel's line below them.
  for (int k = 0; k < SongScreen::kCommandButtons; ++k) {
    song->skin.commandButtonRect[k] = {200 + 30 * k, 300, 225 + 30 * k, 320};
  }
  screen.ShowOverlay();
  EXPECT_EQ(screen.panelLine, "MIDI learn: press a pad key or click stop");
  const CGraphic& pad = *song->skin.loopLitPicture[9];
  const int x = screen.origin.x + pad.x, y = screen.origin.y + pad.y;
  ASSERT_EQ(screen.LearnTest(x, y), 9);
  EXPECT_EQ(screen.LearnTest(screen.origin.x + 210, screen.origin.y + 310), -1)
      << "the panel's own buttons keep their commands";

  Message(platform::Message::buttonDown, 0, x, y);
  Message(platform::Message::buttonUp, 0, x, y);
  EXPECT_EQ(shell->midi.Learning(), std::optional<std::int16_t>(9));
  EXPECT_EQ(screen.panelLine, "MIDI learn: press a pad for loop10");
  Pad({0x90, 70, 100});
  Pad({0x80, 70, 0});
  EXPECT_EQ(screen.panelLine, "MIDI learn: note 70 = loop10, saved");
  EXPECT_FALSE(song->running);
  // The line is written on the panel below the buttons.
  const platform::Framebuffer& surface = shell->MainWindow()->Surface();
  int ink = 0;
  for (int row = 324; row < 324 + 11; ++row) {
    for (int column = 200; column < 425; ++column) {
      ink += surface.Pixel(screen.origin.x + column, screen.origin.y + row) == 0xC8C8C8;
    }
  }
  EXPECT_GT(ink, 100);

  std::string error;
  const auto file = ReadMidiMapFile(user.string(), error);
  ASSERT_TRUE(file) << error;
  EXPECT_EQ(
      file->bindings,
      (std::vector<std::pair<MidiPad, std::int16_t>>{{{MidiPad::note, 70}, std::int16_t{9}}}));

  // The keys reach every pad: W is loop 16's. A user's file with errors is not written over,
  // and the panel does not say the binding was saved.
  std::ofstream(user) << "[notes\n";
  testing::internal::CaptureStderr();
  shell->midi.LoadMapping("", user.string());
  Message(platform::Message::keyDown, 'W');
  Message(platform::Message::keyUp, 'W');
  EXPECT_EQ(shell->midi.Learning(), std::optional<std::int16_t>(15));
  EXPECT_EQ(screen.panelLine, "MIDI learn: press a pad for loop16");
  Pad({0x90, 71, 100});
  Pad({0x80, 71, 0});
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(screen.panelLine, "MIDI learn: note 71 = loop16, not saved");
  EXPECT_FALSE(song->running);

  // The learned pad plays its loop, for this run.
  screen.ShowMain();
  Pad({0x90, 56, 100});
  ASSERT_TRUE(song->running);
  Pad({0x90, 71, 100});
  EXPECT_TRUE(song->performance.keyHeld[15]);
}
