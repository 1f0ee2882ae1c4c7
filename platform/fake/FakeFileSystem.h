#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace platform {

// A file system of absolute paths held in sets; directory changes are written to `journal`
// when one is given, so that tests see them in order with other fakes' calls.
class FakeFileSystem final : public FileSystem {
 public:
  std::optional<std::string> CurrentDirectory() override {
    if (currentRemoved) return std::nullopt;
    return current;
  }

  bool ChangeDirectory(const std::string& path) override {
    const std::string target = Resolve(path);
    if (journal) journal->push_back("cd " + target);
    if (!directories.count(target)) return false;
    current = target;
    currentRemoved = false;
    return true;
  }

  bool FileExists(const std::string& path) override { return files.count(Resolve(path)) > 0; }

  // `path` made absolute against the current directory.
  std::string Resolve(const std::string& path) const {
    if (!path.empty() && path.front() == '/') return path;
    return current == "/" ? "/" + path : current + "/" + path;
  }

  std::string current = "/";
  bool currentRemoved = false;  // the current directory is gone: CurrentDirectory fails
  std::set<std::string> directories{"/"};
  std::set<std::string> files;
  std::vector<std::string>* journal = nullptr;
};

}  // namespace platform
