/*
 * Implements FileOperations with direct POSIX calls, opening every descriptor close-on-exec so
 * spawned programs do not inherit it. The results follow the system's conventions: -1 for
 * descriptors and byte counts on failure with errno set, and false from the bool calls.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/FileOperations.h"

namespace platform {
namespace {

class PosixFileOperations final : public FileOperations {
 public:
  int CreateNew(const std::string& path) override {
    // O_EXCL makes the call fail with EEXIST when the path exists, which ReplaceFile uses to pick
    // a fresh name; the 0666 mode is reduced by the process umask.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  }
  long Write(int descriptor, const void* data, std::size_t size) override {
    return static_cast<long>(::write(descriptor, data, size));
  }
  long WriteAt(int descriptor, const void* data, std::size_t size, long offset) override {
    return static_cast<long>(::pwrite(descriptor, data, size, offset));
  }
  int OpenExisting(const std::string& path) override {
    return ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  }
  bool Flush(int descriptor) override { return ::fsync(descriptor) == 0; }
  bool Close(int descriptor) override { return ::close(descriptor) == 0; }
  bool Rename(const std::string& from, const std::string& to) override {
    return std::rename(from.c_str(), to.c_str()) == 0;
  }
  bool Remove(const std::string& path) override { return ::unlink(path.c_str()) == 0; }
  // Opens the directory read-only only to get a descriptor for fsync; the descriptor is closed
  // whether or not the sync succeeded.
  bool FlushFolder(const std::string& path) override {
    const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    const bool ok = ::fsync(folder) == 0;
    ::close(folder);
    return ok;
  }
};

}  // namespace

FileOperations& SystemFileOperations() {
  static PosixFileOperations operations;
  return operations;
}

}  // namespace platform
