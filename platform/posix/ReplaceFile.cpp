/*
 * Replaces a file's contents through the FileOperations held by services(). The data goes into a
 * new temporary file beside the target, which is flushed, closed and then renamed over the target,
 * so the target is touched only by that final rename. On any failure the temporary file is removed
 * and false is returned with errno kept.
 */
#include "platform/ReplaceFile.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/FileOperations.h"
#include "platform/Path.h"
#include "platform/Services.h"

namespace platform {
namespace {

// Loops because one write may take fewer bytes than asked; a call interrupted by a signal (EINTR)
// is retried.
bool WriteAll(FileOperations& files, int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const long n = files.Write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool ReplaceFile(std::string_view path, const void* data, std::size_t size) {
  static std::atomic<unsigned> counter{0};
  FileOperations& files = *services().files;
  const std::string target = NativePath(path);
  std::string temporary;
  int fd = -1;
  // The name joins the process id and a counter shared by all calls, so concurrent writers pick
  // different names. A name that already exists (EEXIST) is skipped, for up to 100 tries; any
  // other error ends the call.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary =
        target + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
    fd = files.CreateNew(temporary);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool ok = WriteAll(files, fd, static_cast<const unsigned char*>(data), size) && files.Flush(fd);
  // Close runs even when writing failed, so the descriptor is not left open, and a failed close
  // also fails the call.
  ok = files.Close(fd) && ok;
  ok = ok && files.Rename(temporary, target);
  if (!ok) {
    // The reason of the failure stays in errno for the caller.
    const int error = errno;
    files.Remove(temporary);
    errno = error;
  }
  return ok;
}

}  // namespace platform
