#include <cstdlib>
#include <string_view>

#include "platform/ConfigDirectories.h"

namespace platform {
namespace {

// Relative paths in the XDG variables do not count.
bool Absolute(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

class XdgConfigDirectories final : public ConfigDirectories {
 public:
  std::optional<std::string> User() override {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && Absolute(config)) {
      return std::string(config);
    }
    if (const char* home = std::getenv("HOME"); home && Absolute(home)) {
      return std::string(home) + "/.config";
    }
    return std::nullopt;
  }

  std::vector<std::string> System() override {
    std::vector<std::string> directories;
    if (const char* list = std::getenv("XDG_CONFIG_DIRS")) {
      std::string_view rest(list);
      while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        if (Absolute(entry)) directories.emplace_back(entry);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
      }
    }
    if (directories.empty()) directories.emplace_back("/etc/xdg");
    return directories;
  }
};

}  // namespace

ConfigDirectories& SystemConfigDirectories() {
  static XdgConfigDirectories directories;
  return directories;
}

}  // namespace platform
