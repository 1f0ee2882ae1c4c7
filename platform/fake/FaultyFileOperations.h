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
// "writeat", "open", "flush", "close", "rename", "remove"); a failed one with a "!" after it.
class FaultyFileOperations final : public FileOperations {
 public:
  int CreateNew(const std::string& path) override {
    if (Fails("create")) return -1;
    return real_.CreateNew(path);
  }
  long Write(int descriptor, const void* data, std::size_t size) override {
    if (Fails("write")) return -1;
    if (writeLimit && size > writeLimit) size = writeLimit;
    if (spaceLeft >= 0 && static_cast<long>(size) > spaceLeft)
      size = static_cast<std::size_t>(spaceLeft);
    if (spaceLeft == 0 && size == 0) return Full();
    const long n = real_.Write(descriptor, data, size);
    if (spaceLeft >= 0 && n > 0) spaceLeft -= n;
    return n;
  }
  long WriteAt(int descriptor, const void* data, std::size_t size, long offset) override {
    if (Fails("writeat")) return -1;
    if (spaceLeft >= 0 && static_cast<long>(size) > spaceLeft)
      size = static_cast<std::size_t>(spaceLeft);
    if (spaceLeft == 0 && size == 0) return Full();
    const long n = real_.WriteAt(descriptor, data, size, offset);
    if (spaceLeft >= 0 && n > 0) spaceLeft -= n;
    return n;
  }
  int OpenExisting(const std::string& path) override {
    if (Fails("open")) return -1;
    return real_.OpenExisting(path);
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
  bool FlushFolder(const std::string& path) override {
    return !Fails("flushfolder") && real_.FlushFolder(path);
  }

  int failAt = 0;
  std::size_t writeLimit = 0;  // 0: no limit
  // Bytes the writes may still add before they fail with ENOSPC, as on a full disk (writes
  // in place count too); negative: no limit.
  long spaceLeft = -1;
  std::vector<std::string> calls;

 private:
  long Full() {
    calls.back() += "!";
    errno = ENOSPC;
    return -1;
  }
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
