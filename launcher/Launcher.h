#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ConfigDirectories.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "platform/Processes.h"
#include "platform/SharedLibraries.h"

// The launcher's texts. The names of the two programs it starts stay as the messages have
// always said them.
inline constexpr std::string_view kLauncherCaption = "Dravik Demo for Windows 95 V2.10";
inline constexpr std::string_view kSetupTroubleText =
    "Trouble executing Setup.exe, try double-clicking setup.exe";
inline constexpr std::string_view kOtherProgramsText =
    "Please quit all other programs (especially screen-savers!),\nand close all other windows "
    "right now.  Dravik needs all of your \nmachine's resources to run correctly. Select OK to "
    "start Dravik.";
inline constexpr std::string_view kProgramTroubleText = "Trouble executing ";
inline constexpr std::string_view kProgramMessageName = "Wob210.exe";

// The files behind those names, and where they are.
inline constexpr const char* kSetupFile = "dravik-setup";  // "Setup.exe", in the start folder
inline constexpr const char* kDataFolder = "data";         // below the start folder
inline constexpr const char* kProgramFile = "dravik";      // "Wob210.exe", in "data"
// The sound library the program loads, beside itself in "data" or by the loader's search;
// loading it loads SDL's library too.
inline constexpr const char* kSoundLibraryFile = "libsos9503.so";

// The box shown when the audio output library is missing; `address` is the web page about
// the audio requirements.
std::string AudioMissingText(std::string_view address);

// What the launcher reaches of the system.
struct LauncherPlatform {
  platform::MessageBoxes& boxes;
  platform::FileSystem& files;
  platform::ConfigDirectories& config;
  platform::SharedLibraries& libraries;
  platform::Processes& processes;
};

// The launcher's one pass: it decides whether this machine can run the program and whether
// the program is installed, then runs the installer (showing what it said) or starts the
// program and ends. It shows at most one warning and at most one result or failure, and starts
// at most one program, always from its own folder.
class Launcher {
 public:
  Launcher(const LauncherPlatform& platform, std::string audioHelpAddress)
      : platform_(platform), audioHelpAddress_(std::move(audioHelpAddress)) {}

  void Run();

 private:
  // Runs the installer in the start folder to its end and shows what it said, or why it did
  // not run.
  void RunInstaller(const std::optional<std::string>& start);
  // True when the running processes can be listed here; without a list there is no
  // warning about other programs.
  bool BindToolhelp();
  // The sound library loads as the program would load it: from "data" below `start` when
  // it is there, otherwise by the loader's search.
  bool AudioLibraryPresent(const std::optional<std::string>& start);
  // Makes the start folder current again; false when it is unknown or cannot be entered.
  bool RestoreStartFolder(const std::optional<std::string>& start);
  void Show(std::string_view text);

  LauncherPlatform platform_;
  std::string audioHelpAddress_;
};
