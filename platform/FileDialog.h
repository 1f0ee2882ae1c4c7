#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Dialog.h"

namespace platform {

// The program's own dialog for choosing a file to open or to save, drawn by the dialog layer
// like every other dialog (a system one would not show over a full-screen window). It lists
// the folders of one folder, then its files that match the selected filter; a file name can
// be typed or picked. It browses without changing the current directory.
class FileDialog final : public Dialog {
 public:
  enum class Mode { open, save };
  // A line of the type box and its patterns, separated by semicolons ("*.mid;*.midi").
  struct Filter {
    std::string description;
    std::string pattern;
  };

  static constexpr int kFolderLabel = 1091;
  static constexpr int kFolder = 1092;
  static constexpr int kUp = 1093;
  static constexpr int kList = 1120;
  static constexpr int kNameLabel = 1090;
  static constexpr int kName = 1152;
  static constexpr int kTypesLabel = 1089;
  static constexpr int kTypes = 1136;
  // A file name of up to 256 characters with its terminating null.
  static constexpr std::size_t kNameLimit = 255;

  // Starts in `folder` with an empty file name and the first filter. A question before
  // replacing a file, in the save mode, is asked through `layer`. A typed name that is "~" or
  // starts with "~/" is taken from `home` (when it is not empty).
  FileDialog(DialogLayer& layer, Mode mode, std::string caption, std::vector<Filter> filters,
             std::filesystem::path folder, std::filesystem::path home = {});

  const std::filesystem::path& Folder() const { return folder_; }
  // The file chosen with OK.
  const std::filesystem::path& Chosen() const { return chosen_; }
  // Whether `name` matches one of the semicolon-separated `patterns`; blanks around a pattern
  // do not count, "*.*" matches every name, and letter case does not matter.
  static bool Matches(const std::string& name, const std::string& patterns);

  void Opening(int surfaceWidth, int surfaceHeight) override;

 protected:
  void Command(int id) override;
  bool Accept() override;
  void Changed(int id) override;
  void Activated(int id, int index) override;

 private:
  struct Entry {
    std::string name;
    bool folder;
  };
  // Lists `folder`: its folders, then the files that the selected filter matches.
  void Enter(const std::filesystem::path& folder);
  // Lists the current folder again.
  void Refresh();

  DialogLayer& layer_;
  Mode mode_;
  std::vector<Filter> filters_;
  std::filesystem::path folder_;
  std::filesystem::path home_;
  std::filesystem::path chosen_;
  std::vector<Entry> entries_;
};

}  // namespace platform
