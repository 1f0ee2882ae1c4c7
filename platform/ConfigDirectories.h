#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// The program's own folder within a configuration directory: the launcher's installation
// marker and the user's MIDI mapping live there.
inline constexpr const char* kProgramConfigFolder = "Dravik Technologies, Inc./Dravik Demo";

// Where settings live: the user's own configuration directory and the system's, most
// important first (the XDG base directories); and the user's own folders for files.
class ConfigDirectories {
 public:
  virtual ~ConfigDirectories() = default;
  // $XDG_CONFIG_HOME, or ~/.config; nothing when neither is an absolute path.
  virtual std::optional<std::string> User() = 0;
  // The absolute entries of $XDG_CONFIG_DIRS, or /etc/xdg when it names none.
  virtual std::vector<std::string> System() = 0;
  // $XDG_DATA_HOME, or ~/.local/share; nothing when neither is an absolute path.
  virtual std::optional<std::string> DataHome() = 0;
  // $HOME when it is an absolute path.
  virtual std::optional<std::string> Home() = 0;
  // The user's music folder: $XDG_MUSIC_DIR, or the XDG_MUSIC_DIR line of user-dirs.dirs in
  // the user's configuration directory; nothing when neither names one other than the home
  // folder itself (which means "none").
  virtual std::optional<std::string> Music() = 0;
};

ConfigDirectories& SystemConfigDirectories();

}  // namespace platform
