// The launcher's one pass through a fake platform: what it shows, which folders it enters and
// what it starts, in order.

#include "launcher/Launcher.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher/InstallationMarker.h"
#include "platform/fake/FakeConfigDirectories.h"
#include "platform/fake/FakeFileSystem.h"
#include "platform/fake/FakeMessageBoxes.h"
#include "platform/fake/FakeProcesses.h"
#include "platform/fake/FakeSharedLibraries.h"

namespace {

using Journal = std::vector<std::string>;

// The address given to the launcher; kAudioBox ends with the same text, so the two must change
// together.
constexpr const char* kAddress = "https://audio.test/needs";
// Where the installation marker is looked for under the fake's default user and system
// configuration folders. MarkerPathsKeepTheKeysWords checks these against MarkerPaths, and a file
// at either one makes a case count as installed.
const std::string kUserMarker = "/home/player/.config/Dravik Technologies, Inc./Dravik Demo/2.10";
const std::string kSystemMarker = "/etc/xdg/Dravik Technologies, Inc./Dravik Demo/2.10";
// The sound library inside data. The default machine has the file on disk and also lists this full
// path as loadable.
const std::string kBesideLibrary = "/cd/data/libsos9503.so";

// Fields in order: id, parent, user 1000, not a kernel thread, program path.
platform::ProcessEntry Process(int id, int parent, const std::string& program) {
  return {id, parent, 1000, false, program};
}

// A medium at /cd with "data" and the sound library in it, started from /cd; the product is
// installed for the user, and only the launcher and the shell that started it run.
struct Machine {
  Machine() {
    // All three fakes append to one journal, so each expected list records boxes, folder changes
    // and starts in the order they happened.
    boxes.journal = files.journal = processes.journal = &journal;
    files.directories = {"/", "/cd", "/cd/data"};
    files.current = "/cd";
    files.files = {kBesideLibrary, kUserMarker};
    libraries.loadable = {kBesideLibrary};
    processes.self = 100;
    // The launcher (100) is a child of bash (50), which is a child of init (1). No process counts
    // as another program until a case adds one.
    processes.list = {{Process(1, 0, "/usr/lib/systemd/systemd"), Process(50, 1, "/usr/bin/bash"),
                       Process(100, 50, "/cd/install")}};
  }

  Journal Run() {
    // Builds a new Launcher over the fakes, runs its single pass and returns a copy of the
    // journal.
    Launcher({boxes, files, config, libraries, processes}, kAddress).Run();
    return journal;
  }

  Journal journal;
  platform::FakeMessageBoxes boxes;
  platform::FakeFileSystem files;
  platform::FakeConfigDirectories config;
  platform::FakeSharedLibraries libraries;
  // Its constructor takes files, so it is declared after files: members are built in declaration
  // order.
  platform::FakeProcesses processes{files};
};

const std::string kAudioBox =
    "box DirectSound must be installed before you can run Dravik.\n"
    "If you don't have the DirectX installation software,\n"
    "you can download the file DX2INST.EXE from our web site:\n"
    "https://audio.test/needs.";
// The warning's text comes from the launcher's own constant, so only whether the warning appears
// and where it appears are checked.
const std::string kWarningBox = "box " + std::string(kOtherProgramsText);
const std::string kSetupTroubleBox =
    "box Trouble executing Setup.exe, try double-clicking setup.exe";
const std::string kProgramTroubleBox = "box Trouble executing Wob210.exe";
// The installed path: back to the start folder, into data, then a start of the program from there.
const Journal kStartsProgram = {"cd /cd", "cd /cd/data", "start ./dravik in /cd/data"};
// The not-installed path: the installer is run to its end from the start folder, not from data.
const Journal kRunsSetup = {"cd /cd", "run ./dravik-setup in /cd"};

struct Case {
  const char* name;
  std::function<void(Machine&)> change;
  Journal expected;
};

// Takes first by value so it can append to it and return the joined list without touching the
// constants.
Journal Then(Journal first, const Journal& rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

void AnotherProgram(Machine& m) {
  // list is an optional, hence the arrow. With parent 1, the new process is outside the launcher's
  // ancestry.
  m.processes.list->push_back(Process(200, 1, "/usr/bin/xscreensaver"));
}

void NotInstalled(Machine& m) {
  m.files.files.erase(kUserMarker);
}

TEST(LauncherTest, OnePass) {
  const Case cases[] = {
      {"installed, nothing else running", [](Machine&) {}, kStartsProgram},
      {"installed, another program running", AnotherProgram, Then({kWarningBox}, kStartsProgram)},
      {"another program, but the processes cannot be listed",
       [](Machine& m) {
         AnotherProgram(m);
         // When the processes cannot be listed, no warning is shown and the program still starts.
         m.processes.canList = false;
       },
       kStartsProgram},
      {"another program, but the list cannot be read",
       [](Machine& m) {
         AnotherProgram(m);
         // An empty optional stands for a list that cannot be read; the result is the same as when
         // listing is not possible.
         m.processes.list.reset();
       },
       kStartsProgram},
      {"the program does not start", [](Machine& m) { m.processes.failingStarts = {"./dravik"}; },
       Then(kStartsProgram, {kProgramTroubleBox})},
      {"no data folder",
       [](Machine& m) { m.files.directories.erase("/cd/data"); },
       {"cd /cd", "cd /cd/data", kProgramTroubleBox}},
      {"the start folder was removed",
       [](Machine& m) {
         // The start folder is gone and data with it, so no cd is journaled at all. The library is
         // loadable only by its bare name, which passes the audio check, so the case ends at the
         // program trouble box.
         m.files.currentRemoved = true;
         m.files.directories = {"/"};
         m.files.files.erase(kBesideLibrary);
         m.libraries.loadable = {"libsos9503.so"};
       },
       {kProgramTroubleBox}},
      {"not installed: the installer runs and its result is shown, no warning",
       [](Machine& m) {
         NotInstalled(m);
         // Another program is running, yet the expected journal has no warning: when the product
         // is not installed, the launcher goes straight to the installer.
         AnotherProgram(m);
       },
       Then(kRunsSetup, {"box Installed."})},
      {"not installed, the installer does not start",
       [](Machine& m) {
         NotInstalled(m);
         m.processes.failingStarts = {"./dravik-setup"};
       },
       Then(kRunsSetup, {kSetupTroubleBox})},
      {"not installed, the installer fails and says why",
       [](Machine& m) {
         NotInstalled(m);
         // Exit code 1 with output: the box shows that output without its final newline.
         m.processes.outcome = {1, "dravik-setup: /cd/data/dravik.sng is missing.\n"};
       },
       Then(kRunsSetup, {"box dravik-setup: /cd/data/dravik.sng is missing."})},
      {"not installed, the installer fails without a word",
       [](Machine& m) {
         NotInstalled(m);
         // Exit code -1 and no output fall back to the same box as an installer that fails to
         // start.
         m.processes.outcome = {-1, ""};
       },
       Then(kRunsSetup, {kSetupTroubleBox})},
      {"installed for every user",
       [](Machine& m) {
         NotInstalled(m);
         // Only the system marker exists, and that is enough to start the program.
         m.files.files.insert(kSystemMarker);
       },
       kStartsProgram},
      {"installed for every user, no user folder",
       [](Machine& m) {
         NotInstalled(m);
         // With no user folder, only the system folders are searched. The marker is in the second
         // of them, so the search goes past the first.
         m.config.user.reset();
         m.config.system = {"/etc/xdg-first", "/etc/xdg"};
         m.files.files.insert(kSystemMarker);
       },
       kStartsProgram},
      {"no audio library, installed",
       [](Machine& m) { m.libraries.loadable.clear(); },
       {kAudioBox}},
      {"no audio library, not installed",
       [](Machine& m) {
         // The audio check comes first: the missing library stops the run before the installer
         // would run.
         NotInstalled(m);
         m.libraries.loadable.clear();
       },
       {kAudioBox}},
      {"the library beside the program does not load (SDL missing)",
       [](Machine& m) { m.libraries.loadable = {"libsos9503.so"}; },
       {kAudioBox}},
      {"the library found by the loader's search",
       [](Machine& m) {
         m.files.files.erase(kBesideLibrary);
         // With no file beside the program, the bare name is loaded through the loader's search
         // and the program starts. In the "SDL missing" case the file exists but does not load,
         // and the result is the audio box.
         m.libraries.loadable = {"libsos9503.so"};
       },
       kStartsProgram},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    c.change(machine);
    EXPECT_EQ(machine.Run(), c.expected);
    // Every box in every case must be an unowned box with a single OK button and the product's
    // caption.
    for (const auto& box : machine.boxes.shown) {
      EXPECT_FALSE(box.owned);
      EXPECT_EQ(box.caption, "Dravik Demo for Windows 95 V2.10");
      EXPECT_EQ(box.buttons, platform::BoxButtons::Ok);
    }
  }
}

// The start folder is made current again before "data" is entered, so the launcher works
// from any folder that holds "data", even when something moved it away meanwhile.
TEST(LauncherTest, EntersDataFromTheStartFolder) {
  Machine machine;
  machine.files.directories = {"/", "/media/disc", "/media/disc/data", "/tmp"};
  machine.files.current = "/media/disc";
  machine.files.files = {"/media/disc/data/libsos9503.so", kUserMarker};
  machine.libraries.loadable = {"/media/disc/data/libsos9503.so"};
  // The extra process makes the launcher show its warning, which is when MovingBoxes changes the
  // current folder.
  AnotherProgram(machine);
  // The warning's box leaves the launcher in another folder.
  struct MovingBoxes final : platform::MessageBoxes {
    platform::BoxAnswer Show(const platform::Window*, std::string_view, std::string_view,
                             platform::BoxButtons) override {
      // Moves the current folder while the warning is shown. It writes nothing to the journal, so
      // the expected journal below has no box entry.
      files->current = "/tmp";
      return platform::BoxAnswer::Ok;
    }
    platform::FakeFileSystem* files;
  } moving;
  moving.files = &machine.files;
  Launcher({moving, machine.files, machine.config, machine.libraries, machine.processes}, kAddress)
      .Run();
  // Both cd entries appear even though the folder was moved to /tmp, so the start folder is
  // entered again before data.
  EXPECT_EQ(machine.journal, (Journal{"cd /media/disc", "cd /media/disc/data",
                                      "start ./dravik in /media/disc/data"}));
}

TEST(LauncherTest, MarkerPathsKeepTheKeysWords) {
  platform::FakeConfigDirectories config;
  config.system = {"/etc/xdg", "/usr/local/etc/xdg"};
  // The user folder comes first, then each system folder in the given order, each followed by the
  // same three path parts.
  EXPECT_EQ(
      MarkerPaths(config),
      (std::vector<std::string>{kUserMarker, kSystemMarker,
                                "/usr/local/etc/xdg/Dravik Technologies, Inc./Dravik Demo/2.10"}));
}

}  // namespace
