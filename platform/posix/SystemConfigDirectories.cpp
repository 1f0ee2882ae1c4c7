/*
 * Finds the user's directories by the XDG rules: environment variables first, then defaults under
 * $HOME, with relative values ignored. Music reads user-dirs.dirs in the User config directory
 * when XDG_MUSIC_DIR is empty or unset, expands a leading $HOME, and rejects a result that is
 * relative or is the home directory itself. System splits XDG_CONFIG_DIRS at colons and falls back
 * to /etc/xdg. SystemConfigDirectories returns one shared instance.
 */
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "platform/ConfigDirectories.h"

namespace platform {
namespace {

// Relative paths in the XDG variables do not count.
bool Absolute(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

// The value of `name` in a user-dirs.dirs file: lines of NAME="value", where the value is
// an absolute path or starts with $HOME; a backslash escapes the next character.
std::string UserDirsEntry(const std::string& file, std::string_view name) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t start = line.find_first_not_of(" \t");
    // Only a line whose name is followed at once by =" counts; for example, XDG_MUSIC_DIRX="..."
    // passes this prefix test but fails the next check.
    if (start == std::string::npos || line.compare(start, name.size(), name) != 0) continue;
    std::size_t at = start + name.size();
    if (line.compare(at, 2, "=\"") != 0) continue;
    std::string value;
    for (at += 2; at < line.size() && line[at] != '"'; ++at) {
      if (line[at] == '\\' && at + 1 < line.size()) ++at;
      value += line[at];
    }
    return value;
  }
  // An unreadable file or no matching line gives an empty string, which Music then rejects as not
  // absolute.
  return {};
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

  std::optional<std::string> DataHome() override {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && Absolute(data)) {
      return std::string(data);
    }
    if (const auto home = Home()) return *home + "/.local/share";
    return std::nullopt;
  }

  std::optional<std::string> Home() override {
    if (const char* home = std::getenv("HOME"); home && Absolute(home)) return std::string(home);
    return std::nullopt;
  }

  std::optional<std::string> Music() override {
    std::string music;
    // An empty variable counts as unset.
    if (const char* given = std::getenv("XDG_MUSIC_DIR"); given && *given) {
      music = given;
    } else if (auto config = User()) {
      music = UserDirsEntry(*config + "/user-dirs.dirs", "XDG_MUSIC_DIR");
    }
    const std::optional<std::string> home = Home();
    if (music.starts_with("$HOME")) {
      if (!home) return std::nullopt;
      // substr(5) drops the five characters of $HOME; for example, HOME=/home/a with $HOME/Music
      // gives /home/a/Music.
      music = *home + music.substr(5);
    }
    while (music.size() > 1 && music.back() == '/') music.pop_back();
    // Trailing slashes are trimmed first, so $HOME/ also matches the home directory and is
    // rejected.
    if (!Absolute(music) || (home && music == *home)) return std::nullopt;
    return music;
  }

  std::vector<std::string> System() override {
    std::vector<std::string> directories;
    if (const char* list = std::getenv("XDG_CONFIG_DIRS")) {
      std::string_view rest(list);
      while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        if (Absolute(entry)) directories.emplace_back(entry);
        // Relative and empty entries are dropped; for example, /etc/a::rel:/etc/b keeps /etc/a and
        // /etc/b.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
      }
    }
    // Also reached when the variable is set but holds no absolute entry.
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
