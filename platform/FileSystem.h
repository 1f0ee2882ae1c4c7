#pragma once

#include <optional>
#include <string>

namespace platform {

// The working directory and the existence of files, for a program that starts others.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // The absolute path of the current directory, or nothing when it has none (it was removed).
  virtual std::optional<std::string> CurrentDirectory() = 0;
  // Makes `path` (absolute, or relative to the current directory) current; false on failure.
  virtual bool ChangeDirectory(const std::string& path) = 0;
  // True when `path` names a file that can be opened for reading.
  virtual bool FileExists(const std::string& path) = 0;
};

FileSystem& SystemFileSystem();

}  // namespace platform
