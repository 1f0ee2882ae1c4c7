#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// Where settings live: the user's own configuration directory and the system's, most
// important first (the XDG base directories).
class ConfigDirectories {
 public:
  virtual ~ConfigDirectories() = default;
  // $XDG_CONFIG_HOME, or ~/.config; nothing when neither is an absolute path.
  virtual std::optional<std::string> User() = 0;
  // The absolute entries of $XDG_CONFIG_DIRS, or /etc/xdg when it names none.
  virtual std::vector<std::string> System() = 0;
};

ConfigDirectories& SystemConfigDirectories();

}  // namespace platform
