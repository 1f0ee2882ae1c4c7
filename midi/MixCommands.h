#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Dialog.h"
#include "platform/FileDialog.h"

class CSong;
namespace platform {
class Window;
}

// The song screen's five mix commands: the tempo and effects dialogs, opening a mix file,
// saving the mix and saving it under a new name. They run while the song is stopped; their
// dialogs come from the dialog layer and their failures are message boxes owned by the main
// window.
class MixCommands {
 public:
  static constexpr const char* kOpenCaption = "Open Mix File";
  static constexpr const char* kSaveCaption = "Save Current Mix File As...";
  static constexpr const char* kOpenFilter = "Mix Files (*.mid)|*.mid|All Files (*.*)|*.*||";
  static constexpr const char* kSaveFilter = "Mix Files (*.mid) | *.mid | All Files (*.*) | *.* ||";
  static constexpr const char* kSaveAsFilter = kOpenFilter;

  MixCommands(CSong& song, platform::DialogLayer& dialogs, const platform::Window* owner)
      : song_(song), dialogs_(dialogs), owner_(owner) {}

  void TempoDialog();
  void EffectsDialog();
  // Asks for a mix file and makes it the song's mix.
  void OpenMix();
  // Writes the mix to its file, asking for a name when it has none.
  void SaveMix();
  // Asks for a name and writes the mix there.
  void SaveMixAs();

 private:
  void Save(bool ask, const char* filter);
  void Box(const std::string& text, const std::string& caption);

  CSong& song_;
  platform::DialogLayer& dialogs_;
  const platform::Window* owner_;
};

// The description and pattern pairs of a filter text: its last character separates the
// parts throughout ("Text (*.txt)|*.txt||"); the list ends at an empty description.
std::vector<platform::FileDialog::Filter> FilterPairs(std::string_view filter);

// The file dialogs: true with the chosen path, false when cancelled. They start in the
// current directory with an empty name and the first filter; the current directory is the same
// afterwards, whatever the outcome. Saving asks before replacing a file.
bool AskOpenFile(platform::DialogLayer& dialogs, std::string_view filter, std::string_view caption,
                 std::string& path);
bool AskSaveFile(platform::DialogLayer& dialogs, std::string_view filter, std::string_view caption,
                 std::string& path);
