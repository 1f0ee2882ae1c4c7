/*
 * Implements FileSystem over the process's working directory and a regular-file check;
 * SystemFileSystem returns one shared instance.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/FileSystem.h"

namespace platform {
namespace {

class PosixFileSystem final : public FileSystem {
 public:
  std::optional<std::string> CurrentDirectory() override {
    std::error_code error;
    std::filesystem::path path = std::filesystem::current_path(error);
    // The error_code overload is used, so a failed query gives no value instead of throwing.
    if (error) return std::nullopt;
    return path.string();
  }

  bool ChangeDirectory(const std::string& path) override { return ::chdir(path.c_str()) == 0; }

  bool FileExists(const std::string& path) override {
    // The file is opened and then checked with fstat on that same descriptor, so a directory,
    // device or unopenable path answers false.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status {};
    const bool file = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    ::close(fd);
    return file;
  }
};

}  // namespace

FileSystem& SystemFileSystem() {
  static PosixFileSystem files;
  return files;
}

}  // namespace platform
