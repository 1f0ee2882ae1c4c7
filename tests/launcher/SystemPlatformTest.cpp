// The launcher's platform on this machine: /proc, program starts, shared libraries, the
// configuration folders, and the installer's marker where the launcher looks for it.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "launcher/InstallationMarker.h"
#include "platform/ConfigDirectories.h"
#include "platform/FileSystem.h"
#include "platform/Processes.h"
#include "platform/SharedLibraries.h"
#include "tests/launcher/ScratchFolderTest.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own scratch folder, named from this prefix and the process id.
class SystemPlatformTest : public ScratchFolderTest {
 protected:
  SystemPlatformTest() : ScratchFolderTest("dravik-launcher") {}
};

TEST_F(SystemPlatformTest, ListsProcessesFromProc) {
  platform::Processes& processes = platform::SystemProcesses();
  ASSERT_TRUE(processes.CanList());
  const auto list = processes.List();
  ASSERT_TRUE(list.has_value());
  // Finds this test's own entry by its pid; that entry must agree with SelfId, getppid, UserId and
  // the /proc/self/exe link.
  const auto self =
      std::find_if(list->begin(), list->end(), [&](const auto& p) { return p.id == ::getpid(); });
  ASSERT_NE(self, list->end());
  EXPECT_EQ(self->id, processes.SelfId());
  EXPECT_EQ(self->parent, ::getppid());
  EXPECT_EQ(self->user, processes.UserId());
  EXPECT_FALSE(self->kernelThread);
  EXPECT_EQ(self->program, fs::read_symlink("/proc/self/exe").string());
}

TEST_F(SystemPlatformTest, StartsFromTheCurrentFolderFirst) {
  // The program writes the folder it runs in (whole, by a rename, so that the test never reads
  // it half written); a program of the same name along $PATH would write elsewhere.
  WriteFile(dir_ / "probe",
            "#!/bin/sh\npwd > started-in.part && /bin/mv started-in.part started-in\n", true);
  // A decoy with the same name on PATH. If Start searched PATH first, wrong-probe would appear.
  WriteFile(dir_ / "path" / "probe", "#!/bin/sh\n: > wrong-probe\n", true);
  SetEnv("PATH", (dir_ / "path").c_str());
  platform::Processes& processes = platform::SystemProcesses();
  // Start returns without waiting for the program to end, hence the wait for its file below.
  ASSERT_TRUE(processes.Start("probe"));
  // AppearsSoon polls up to 1000 times, 10 ms apart, so it waits about ten seconds before giving
  // up.
  ASSERT_TRUE(AppearsSoon(dir_ / "started-in"));
  std::string folder;
  std::getline(std::ifstream(dir_ / "started-in"), folder);
  // Compared after canonical, because pwd reports the folder with symbolic links resolved and dir_
  // may not be resolved.
  EXPECT_EQ(fs::path(folder), fs::canonical(dir_));
  EXPECT_FALSE(fs::exists(dir_ / "wrong-probe"));

  // Then along $PATH; a file that cannot be run is passed over.
  WriteFile(dir_ / "path" / "other", "#!/bin/sh\n: > other-ran\n", true);
  // A non-executable file with the same name in the current folder must not stop the search from
  // reaching PATH.
  WriteFile(dir_ / "other", "not a program\n");
  ASSERT_TRUE(processes.Start("other"));
  EXPECT_TRUE(AppearsSoon(dir_ / "other-ran"));

  EXPECT_FALSE(processes.Start("no-such-program"));
  WriteFile(dir_ / "broken",
            "\x7f"
            "ELF not really\n",
            true);
  // The file is executable but cannot be run, and Start must report that too, not only a program
  // that cannot be found.
  EXPECT_FALSE(processes.Start("./broken"));
}

TEST_F(SystemPlatformTest, RunsAProgramToItsEndAndKeepsWhatItSaid) {
  WriteFile(dir_ / "says", "#!/bin/sh\necho out; echo err >&2; pwd; exit 3\n", true);
  platform::Processes& processes = platform::SystemProcesses();
  // RunToEnd waits for the exit and keeps stdout and stderr together in one string, in the order
  // written. The program runs in the current folder.
  const auto outcome = processes.RunToEnd("./says");
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->exitCode, 3);
  EXPECT_EQ(outcome->output, "out\nerr\n" + fs::canonical(dir_).string() + "\n");
  // A program that cannot be run yields nullopt, which is distinct from any exit code.
  EXPECT_EQ(processes.RunToEnd("./no-such-program"), std::nullopt);
}

TEST_F(SystemPlatformTest, SharedLibraries) {
  platform::SharedLibraries& libraries = platform::SystemSharedLibraries();
  // A name without a slash is resolved through the loader's search.
  EXPECT_TRUE(libraries.CanLoad("libc.so.6"));
  EXPECT_FALSE(libraries.CanLoad("libno-such-library.so"));
  WriteFile(dir_ / "libtext.so", "not a library\n");
  // A file that exists but is not a library is refused.
  EXPECT_FALSE(libraries.CanLoad((dir_ / "libtext.so").string()));
}

TEST_F(SystemPlatformTest, Files) {
  platform::FileSystem& files = platform::SystemFileSystem();
  WriteFile(dir_ / "data" / "song", "x");
  EXPECT_TRUE(files.FileExists("data/song"));
  // A folder does not count as a file.
  EXPECT_FALSE(files.FileExists("data"));
  EXPECT_FALSE(files.FileExists("data/none"));
  EXPECT_EQ(files.CurrentDirectory(), fs::current_path().string());
  ASSERT_TRUE(files.ChangeDirectory("data"));
  // After the change, the current folder is reported with its path resolved.
  EXPECT_EQ(files.CurrentDirectory(), (fs::canonical(dir_) / "data").string());
  EXPECT_FALSE(files.ChangeDirectory("song"));
  fs::remove_all(dir_ / "data");
  // Once the current folder is deleted there is no current folder to report; the fixture's
  // destructor makes the saved folder current again.
  EXPECT_EQ(files.CurrentDirectory(), std::nullopt);
}

TEST_F(SystemPlatformTest, ConfigDirectories) {
  platform::ConfigDirectories& config = platform::SystemConfigDirectories();
  struct Case {
    const char* home;
    const char* configHome;
    const char* configDirs;
    std::optional<std::string> user;
    std::vector<std::string> system;
  };
  // Relative or empty values are ignored. In the third row, "cfg" falls back to HOME/.config and
  // "a::/b:" keeps only /b. In the fourth row, a relative HOME leaves no user folder, and
  // all-relative entries fall back to /etc/xdg.
  const Case cases[] = {
      {"/home/p", nullptr, nullptr, "/home/p/.config", {"/etc/xdg"}},
      {"/home/p", "/cfg", "/a:/b", "/cfg", {"/a", "/b"}},
      // relative paths and empty entries do not count
      {"/home/p", "cfg", "a::/b:", "/home/p/.config", {"/b"}},
      {"home", "", "a:b", std::nullopt, {"/etc/xdg"}},
      {nullptr, nullptr, "", std::nullopt, {"/etc/xdg"}},
  };
  for (const Case& c : cases) {
    // A null value unsets the variable; the fixture restores every variable it changed after the
    // test.
    SetEnv("HOME", c.home);
    SetEnv("XDG_CONFIG_HOME", c.configHome);
    SetEnv("XDG_CONFIG_DIRS", c.configDirs);
    EXPECT_EQ(config.User(), c.user);
    EXPECT_EQ(config.System(), c.system);
  }
}

TEST_F(SystemPlatformTest, TheMusicFolderComesFromTheVariableOrUserDirs) {
  platform::ConfigDirectories& config = platform::SystemConfigDirectories();
  const std::string home = (dir_ / "home").string();
  SetEnv("HOME", home.c_str());
  SetEnv("XDG_CONFIG_HOME", nullptr);
  const path dirs = dir_ / "home" / ".config" / "user-dirs.dirs";
  // The rows check, in turn: the variable's trailing slash is dropped; a relative variable gives
  // none; $HOME is expanded and \" unescaped in the file; a longer key with the same prefix is not
  // matched; the variable takes precedence over the file.
  const struct {
    const char* variable;
    const char* file;  // user-dirs.dirs; null for none
    std::optional<std::string> music;
  } cases[] = {
      {nullptr, nullptr, std::nullopt},
      {"/srv/tunes/", nullptr, "/srv/tunes"},
      {"relative", nullptr, std::nullopt},
      {nullptr, "# made by xdg-user-dirs\nXDG_MUSIC_DIR=\"$HOME/Mu\\\"sic\"\n", home + "/Mu\"sic"},
      {nullptr, "XDG_MUSICAL_DIR=\"/x\"\nXDG_MUSIC_DIR=\"/data/music\"\n", "/data/music"},
      {nullptr, "XDG_MUSIC_DIR=\"$HOME/\"\n", std::nullopt},  // the home folder means none
      {"/srv/tunes", "XDG_MUSIC_DIR=\"/data/music\"\n", "/srv/tunes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file ? c.file : c.variable ? c.variable : "nothing");
    SetEnv("XDG_MUSIC_DIR", c.variable);
    // Removed each round so one case's file does not carry over into the next.
    std::filesystem::remove(dirs);
    if (c.file) WriteFile(dirs, c.file);
    EXPECT_EQ(config.Music(), c.music);
  }
  EXPECT_EQ(config.Home(), home);
  SetEnv("HOME", "relative");
  // A relative HOME counts as no home.
  EXPECT_EQ(config.Home(), std::nullopt);
}

// The installer writes the marker where the launcher looks: the system's place when run
// by root, the user's otherwise. It refuses an incomplete tree.
TEST_F(SystemPlatformTest, InstallerWritesTheMarkerTheLauncherFinds) {
  // The installer script named by DRAVIK_SETUP_SCRIPT is copied next to a data folder that holds
  // every file it checks for.
  fs::copy_file(DRAVIK_SETUP_SCRIPT, dir_ / "dravik-setup");
  for (const char* file :
       {"dravik", "libsos9503.so", "dravik.sng", "drivers/dravik.bmp", "drivers/credits.bmp"}) {
    WriteFile(dir_ / "data" / file, "x");
  }
  SetEnv("HOME", (dir_ / "home").c_str());
  SetEnv("XDG_CONFIG_HOME", nullptr);
  // The relative entry is skipped, so the scratch system folder is the only system folder.
  SetEnv("XDG_CONFIG_DIRS", ("relative:" + (dir_ / "system").string()).c_str());
  // The marker is expected in the system folder when the test runs as root, and in the user's
  // folder otherwise.
  const fs::path marker = Marker(::getuid() == 0 ? dir_ / "system" : dir_ / "home" / ".config");
  auto& config = platform::SystemConfigDirectories();
  auto& files = platform::SystemFileSystem();

  fs::remove(dir_ / "data" / "drivers" / "credits.bmp");
  // With one file missing, the installer must exit nonzero and leave no marker the launcher would
  // find.
  EXPECT_NE(std::system("./dravik-setup > /dev/null 2>&1"), 0);
  EXPECT_FALSE(IsInstalled(config, files));

  WriteFile(dir_ / "data" / "drivers" / "credits.bmp", "x");
  // Once the tree is complete the installer exits 0; only stdout is discarded here.
  EXPECT_EQ(std::system("./dravik-setup > /dev/null"), 0);
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_TRUE(IsInstalled(config, files));
}

}  // namespace
