// The installed tree as a user gets it: `cmake --install` into a prefix whose path needs
// quoting, then the menu entry's command from another folder. The first start runs the
// installer, which writes the marker; the second starts the program in "data". Given a song,
// the command runs the program at once.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/launcher/ScratchFolderTest.h"

namespace {

namespace fs = std::filesystem;

class InstalledTreeTest : public ScratchFolderTest {
 protected:
  InstalledTreeTest() : ScratchFolderTest("dravik-installed") {}

  static int Run(const std::string& command) { return std::system(command.c_str()); }
};

std::string ReadLine(const fs::path& file) {
  std::string line;
  std::getline(std::ifstream(file), line);
  return line;
}

TEST_F(InstalledTreeTest, InstallsAndStarts) {
  const fs::path prefix = dir_ / "a pre$fix";
  ASSERT_EQ(Run("'" DRAVIK_CMAKE "' --install '" DRAVIK_BINARY_DIR "' --prefix '" +
                prefix.string() + "' > install.log"),
            0);
  const fs::path package = prefix / "lib" / "dravik";
  for (const fs::path& file :
       {prefix / "bin" / "dravik", package / "install", package / "dravik-setup",
        package / "data" / "dravik", package / "data" / "libsos9503.so",
        package / "data" / "dravik.sng", package / "data" / "drivers" / "dravik.bmp",
        package / "data" / "drivers" / "credits.bmp",
        prefix / "share" / "icons" / "hicolor" / "48x48" / "apps" / "dravik.png",
        prefix / "share" / "icons" / "hicolor" / "256x256" / "apps" / "dravik.png",
        prefix / "bin" / "songtool", prefix / "share" / "dravik" / "demo" / "song.toml",
        prefix / "share" / "doc" / "dravik" / "MANIFEST.md"}) {
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
  }
  // The program finds the sound library beside itself.
  EXPECT_EQ(Run("readelf -d '" + (package / "data" / "dravik").string() +
                "' | grep -q 'RPATH.*\\[\\$ORIGIN\\]'"),
            0);

  // The menu entry runs the installed command; its path is quoted, with the desktop entry
  // format's escapes.
  const fs::path entry = prefix / "share" / "applications" / "dravik.desktop";
  std::ifstream entryFile(entry);
  std::string line, exec;
  while (std::getline(entryFile, line)) {
    if (line.starts_with("Exec=")) exec = line;
  }
  EXPECT_EQ(exec, "Exec=\"" + (dir_ / "a pre\\\\$fix").string() + "/bin/dravik\"");
  if (Run("command -v desktop-file-validate > /dev/null") == 0) {
    EXPECT_EQ(Run("desktop-file-validate '" + entry.string() + "'"), 0);
  }
  // The software centres' description, beside the menu entry it names.
  const fs::path metainfo = prefix / "share" / "metainfo" / "example.dravik.Dravik.metainfo.xml";
  EXPECT_TRUE(fs::is_regular_file(metainfo));
  if (Run("command -v appstreamcli > /dev/null") == 0) {
    EXPECT_EQ(Run("appstreamcli validate --no-net '" + metainfo.string() + "' > appstream.log"), 0);
  }

  // The song tool, with its help, makes a song from the installed skin, never from a folder
  // of the build or its sources, and renders it with the installed sound library.
  const std::string songtool = "'" + (prefix / "bin" / "songtool").string() + "'";
  ASSERT_EQ(Run(songtool + " --help > help.txt"), 0);
  EXPECT_NE(ReadLine(dir_ / "help.txt").find("songtool"), std::string::npos);
  ASSERT_EQ(Run(songtool + " new mysong > new.log"), 0);
  std::ifstream manifestFile(dir_ / "mysong" / "song.toml");
  const std::string manifest((std::istreambuf_iterator<char>(manifestFile)),
                             std::istreambuf_iterator<char>());
  EXPECT_NE(
      manifest.find("skin = \"" + fs::canonical(prefix / "share/dravik/demo").string() + "\""),
      std::string::npos);
  EXPECT_EQ(manifest.find(DRAVIK_BINARY_DIR), std::string::npos);
  EXPECT_EQ(manifest.find(DRAVIK_SOURCE_DIR), std::string::npos);
  ASSERT_EQ(Run(songtool + " build mysong/song.toml -o mysong.sng > build.log"), 0);
  EXPECT_EQ(Run(songtool + " render mysong.sng -o mysong.wav --seconds 1 > render.log"), 0);

  // Boxes go to standard error, answered OK: with no display to show them on, none can wait
  // for a click (SDL shows its message boxes on X11 whatever its video driver).
  SetEnv("SDL_VIDEODRIVER", "dummy");
  SetEnv("DISPLAY", nullptr);
  SetEnv("WAYLAND_DISPLAY", nullptr);
  fs::create_directories(dir_ / "home");
  SetEnv("HOME", (dir_ / "home").c_str());
  SetEnv("XDG_CONFIG_HOME", nullptr);
  SetEnv("XDG_CONFIG_DIRS", (dir_ / "system").c_str());
  const fs::path marker = Marker(::getuid() == 0 ? dir_ / "system" : dir_ / "home" / ".config");
  const std::string command = "'" + (prefix / "bin" / "dravik").string() + "' > start.log 2>&1";

  ASSERT_EQ(Run(command), 0);
  ASSERT_TRUE(AppearsSoon(marker));
  EXPECT_EQ(ReadLine(marker), fs::canonical(package).string());
  // What the installer said is shown as a box.
  EXPECT_EQ(ReadLine(dir_ / "start.log"),
            "Dravik Demo for Windows 95 V2.10: Dravik Demo 2.10 is "
            "installed in " +
                fs::canonical(package).string() + ".");

  // A stand-in for the program says where it was started, and with what; the file appears
  // only once its line is written.
  WriteFile(package / "data" / "dravik",
            "#!/bin/sh\necho \"$PWD $*\" > \"$HOME/started.part\" && "
            "mv \"$HOME/started.part\" \"$HOME/started\"\n",
            true);
  ASSERT_EQ(Run(command), 0);
  ASSERT_TRUE(AppearsSoon(dir_ / "home" / "started"));
  EXPECT_EQ(ReadLine(dir_ / "home" / "started"), fs::canonical(package / "data").string() + " ");

  // Without the program in "data", the launcher says so; the command of the same name along
  // $PATH, which starts the launcher, is not run in its place.
  fs::rename(package / "data" / "dravik", dir_ / "program");
  SetEnv("PATH", ((prefix / "bin").string() + ":" + std::getenv("PATH")).c_str());
  ASSERT_EQ(Run(command), 0);
  std::ifstream log(dir_ / "start.log");
  const std::string said((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  // (A warning about other programs may come first on a busy machine.)
  const std::string trouble = "Dravik Demo for Windows 95 V2.10: Trouble executing Wob210.exe\n";
  EXPECT_TRUE(said.ends_with(trouble)) << said;
  EXPECT_EQ(said.find(trouble), said.size() - trouble.size()) << "the launcher ran once";
  fs::rename(dir_ / "program", package / "data" / "dravik");

  // With a song the command runs the program itself, in the current folder.
  fs::remove(dir_ / "home" / "started");
  ASSERT_EQ(Run("'" + (prefix / "bin" / "dravik").string() + "' my.sng"), 0);
  EXPECT_EQ(ReadLine(dir_ / "home" / "started"), fs::canonical(dir_).string() + " my.sng");
}

}  // namespace
