#include "launcher/Launcher.h"

#include "launcher/InstallationMarker.h"
#include "launcher/OtherPrograms.h"

std::string AudioMissingText(std::string_view address) {
  std::string text =
      "DirectSound must be installed before you can run Dravik.\n"
      "If you don't have the DirectX installation software,\n"
      "you can download the file DX2INST.EXE from our web site:\n";
  text += address;
  text += ".";
  return text;
}

void Launcher::Run() {
  const std::optional<std::string> start = platform_.files.CurrentDirectory();
  const bool installed = IsInstalled(platform_.config, platform_.files);

  // Without the audio library neither the installer nor the program is started.
  if (!AudioLibraryPresent(start)) {
    Show(AudioMissingText(audioHelpAddress_));
    return;
  }

  if (!installed) {
    if (!RestoreStartFolder(start) || !platform_.processes.Start(kSetupFile)) {
      Show(kSetupTroubleText);
    }
    return;
  }

  // The warning only asks; the program starts whatever the user did.
  if (BindToolhelp() && CountOtherPrograms(platform_.processes)) Show(kOtherProgramsText);

  // The program finds its song and pictures relative to "data", which it inherits.
  if (!RestoreStartFolder(start) || !platform_.files.ChangeDirectory(kDataFolder) ||
      !platform_.processes.Start(kProgramFile)) {
    Show(std::string(kProgramTroubleText) + std::string(kProgramMessageName));
  }
}

bool Launcher::BindToolhelp() {
  return platform_.processes.CanList();
}

bool Launcher::AudioLibraryPresent(const std::optional<std::string>& start) {
  const std::string beside =
      (start ? *start + "/" : std::string()) + kDataFolder + "/" + kSoundLibraryFile;
  if (platform_.files.FileExists(beside)) return platform_.libraries.CanLoad(beside);
  return platform_.libraries.CanLoad(kSoundLibraryFile);
}

bool Launcher::RestoreStartFolder(const std::optional<std::string>& start) {
  return start && platform_.files.ChangeDirectory(*start);
}

void Launcher::Show(std::string_view text) {
  platform_.boxes.Show(nullptr, text, kLauncherCaption, platform::BoxButtons::Ok);
}
