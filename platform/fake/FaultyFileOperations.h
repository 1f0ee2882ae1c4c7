#pragma once

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/FileOperations.h"

namespace platform {

// The system's file operations, with the call numbered `failAt` (from 1; 0 fails none) made to
// fail with EIO instead of being done, and writes cut to `writeLimit` bytes a call so that a
// file takes many writes. Every call is noted in `calls` by its name ("create", "write",
// "flush", "close", "rename", "remove"); a failed one with a "!" after it.
class FaultyFileOperations final : public FileOperations {
 public:
  int CreateNew(const std::string& path) override {
    if (Fails("create")) return -1;
    return real_.CreateNew(path);
  }
  long Write(int descriptor, const void* data, std::size_t size) override {
    if (Fails("write")) return -1;
    return real_.Write(descriptor, data, writeLimit && size > writeLimit ? writeLimit : size);
  }
  bool Flush(int descriptor) override { return !Fails("flush") && real_.Flush(descriptor); }
  bool Close(int descriptor) override {
    // The descriptor goes either way, as a failed close leaves it on Linux.
    const bool failed = Fails("close");
    return real_.Close(descriptor) && !failed;
  }
  bool Rename(const std::string& from, const std::string& to) override {
    return !Fails("rename") && real_.Rename(from, to);
  }
  bool Remove(const std::string& path) override { return !Fails("remove") && real_.Remove(path); }

  int failAt = 0;
  std::size_t writeLimit = 0;  // 0: no limit
  std::vector<std::string> calls;

 private:
  bool Fails(const char* name) {
    calls.push_back(name);
    if (static_cast<int>(calls.size()) != failAt) return false;
    calls.back() += "!";
    errno = EIO;
    return true;
  }

  FileOperations& real_ = SystemFileOperations();
};

}  // namespace platform
