#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mix/AudioExport.h"
#include "platform/ConfigDirectories.h"
#include "platform/Dialog.h"
#include "platform/FileDialog.h"

class CSong;
namespace platform {
class Window;
}

// Where the mix file dialogs start: in a folder the user owns, never in the program's own
// folder (the current directory of an installed program, which the user cannot write). The
// folder of the last file chosen in them in this run; else "dravik" in the user's music
// folder (made when the music folder is there); else the home folder; else the current
// directory. Opening a mix while none is open starts among the takes.
class MixFolders {
 public:
  static constexpr const char* kMusicSubfolder = "dravik";

  explicit MixFolders(platform::ConfigDirectories& config) : config_(config) {}

  std::filesystem::path Start();
  // Where opening a mix starts: the takes folder when no mix is open (`mixOpen` false) and
  // takes are there, else Start().
  std::filesystem::path OpenStart(bool mixOpen);
  // The folder the takes are kept in; empty without a data folder.
  std::filesystem::path Takes();
  // The home folder that "~" stands for in a typed name; empty without one.
  std::filesystem::path Home();
  // `file` was chosen: its folder is where the next dialog starts.
  void Chose(const std::filesystem::path& file) { last_ = file.parent_path(); }

 private:
  platform::ConfigDirectories& config_;
  std::filesystem::path last_;
};

// The song screen's mix commands: the tempo and effects dialogs, clearing the mix, the demo
// mix, opening a mix file, saving the mix, saving it under a new name and exporting it as
// sound. The dialogs run while the song is stopped; they come from the dialog layer and their
// failures are message boxes owned by the main window.
class MixCommands {
 public:
  static constexpr const char* kOpenCaption = "Open Mix File";
  static constexpr const char* kSaveCaption = "Save Current Mix File As...";
  static constexpr const char* kOpenFilter = "Mix Files (*.mid)|*.mid|All Files (*.*)|*.*||";
  static constexpr const char* kSaveFilter = "Mix Files (*.mid) | *.mid | All Files (*.*) | *.* ||";
  static constexpr const char* kSaveAsFilter = kOpenFilter;
  static constexpr const char* kExportCaption = "Export Audio";
  // The caption of the boxes that say the mix is empty and of the demo mix's.
  static constexpr const char* kCaption = "Dravik";

  MixCommands(CSong& song, platform::DialogLayer& dialogs, const platform::Window* owner,
              MixFolders& folders)
      : song_(song), dialogs_(dialogs), owner_(owner), folders_(folders) {}

  void TempoDialog();
  void EffectsDialog();
  // No mix any more, after asking when there is one; says the mix track was cleared.
  void ClearMix();
  // The song's demo mix becomes the mix to play back (the previous mix track is left as it
  // is, not deleted) and says so; false, saying why, when the song has none.
  bool DemoMix();
  // Asks for a mix file and makes it the song's mix.
  void OpenMix();
  // Writes the mix to its file, asking for a name when it has none or is a take (takes are
  // removed when they grow old, so a mix saved over one would not last).
  void SaveMix();
  // Asks for a name and writes the mix there.
  void SaveMixAs();
  // Asks for a sound file and its kind, then renders the mix into it with `render` while a
  // progress dialog shows how far it got; says why when it fails.
  void ExportAudio(const ExportRender& render);

 private:
  // Whether there is a mix; says so when there is none.
  bool HasMix();
  void Save(bool ask, const char* filter);
  void Box(const std::string& text, const std::string& caption);

  CSong& song_;
  platform::DialogLayer& dialogs_;
  const platform::Window* owner_;
  MixFolders& folders_;
};

// The text of the box that says a mix was not saved: the path, then the system's reason
// (`error`, an errno value) or, without one, that the mix holds no events.
std::string WriteFailureText(std::string_view path, int error);

// The description and pattern pairs of a filter text: its last character separates the
// parts throughout ("Text (*.txt)|*.txt||"); the list ends at an empty description.
std::vector<platform::FileDialog::Filter> FilterPairs(std::string_view filter);

// The file dialogs: true with the chosen path, false when cancelled. They start where
// `folders` says with an empty name and the first filter; "~" in a typed name is the home
// folder. The current directory is the same afterwards, whatever the outcome. Saving asks
// before replacing a file.
bool AskOpenFile(platform::DialogLayer& dialogs, MixFolders& folders, std::string_view filter,
                 std::string_view caption, std::string& path, bool mixOpen = true);
bool AskSaveFile(platform::DialogLayer& dialogs, MixFolders& folders, std::string_view filter,
                 std::string_view caption, std::string& path);
// The same with the types given as pairs; `type` is the one selected when the dialog ended.
bool AskSaveFile(platform::DialogLayer& dialogs, MixFolders& folders,
                 std::vector<platform::FileDialog::Filter> filters, std::string_view caption,
                 std::string& path, int& type);
