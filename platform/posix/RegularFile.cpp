#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/Path.h"

namespace platform {

bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& bytes,
                     std::string& error) {
  bytes.clear();
  // Not blocking: a FIFO without a writer would hold the open for ever.
  const int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0;
  if (!ok) {
    error = path + ": " + std::strerror(errno);
  } else if (S_ISDIR(info.st_mode)) {
    error = path + ": a folder, not a file";
    ok = false;
  } else if (!S_ISREG(info.st_mode)) {
    error = path + ": not a regular file";
    ok = false;
  }
  const std::string tooLarge = path + ": larger than " + std::to_string(maxBytes) + " bytes";
  if (ok && static_cast<std::uint64_t>(info.st_size) > maxBytes) {
    error = tooLarge;
    ok = false;
  }
  // The file may have grown since: no more than one byte past the limit is read.
  char buffer[16384];
  while (ok) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = path + ": " + std::strerror(errno);
      ok = false;
    } else if (n == 0) {
      break;
    } else if (bytes.size() + static_cast<std::size_t>(n) > maxBytes) {
      error = tooLarge;
      ok = false;
    } else {
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (!ok) bytes.clear();
  return ok;
}

}  // namespace platform
