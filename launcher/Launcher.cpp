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
    RunInstaller(start);
    return;
  }

  // The warning only asks; the program starts whatever the user did.
  if (BindToolhelp() && CountOtherPrograms(platform_.processes)) Show(kOtherProgramsText);

  // The program finds its song and pictures relative to "data", which it inherits. It is
  // started from there only: a search along $PATH could find the command that starts this
  // launcher again.
  if (!RestoreStartFolder(start) || !platform_.files.ChangeDirectory(kDataFolder) ||
      !platform_.processes.Start(std::string("./") + kProgramFile)) {
    Show(std::string(kProgramTroubleText) + std::string(kProgramMessageName));
  }
}

void Launcher::RunInstaller(const std::optional<std::string>& start) {
  std::optional<platform::ProcessOutcome> outcome;
  if (RestoreStartFolder(start))
    outcome = platform_.processes.RunToEnd(std::string("./") + kSetupFile);
  // A launcher started from the menu has no terminal: what the installer says is shown in a
  // box.
  std::string said = outcome ? outcome->output : std::string();
  while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
  if (!outcome || (outcome->exitCode != 0 && said.empty())) {
    Show(kSetupTroubleText);
  } else if (!said.empty()) {
    Show(said);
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
