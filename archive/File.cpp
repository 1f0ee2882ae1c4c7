/*
 * Wraps a POSIX file descriptor: Open picks flags for the mode and records errno, while read,
 * write, seek, position and length turn a refusal by the system into CFileException. Read and
 * Write loop until the whole count is moved, retrying on EINTR, so a short Read means end of file.
 * Reading is limited to regular files, checked right after opening.
 */
#include "archive/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "archive/Exceptions.h"
#include "platform/Path.h"

DRAVIK_IMPLEMENT_ABSTRACT_CLASS(CFile, CObject)

CFile::~CFile() {
  // The result is ignored here; Close is the call that reports it.
  if (fd_ >= 0) ::close(fd_);
}

bool CFile::Open(std::string_view path, Mode mode) {
  // Reopening closes the current descriptor first, and that Close may throw.
  if (fd_ >= 0) Close();
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::read:
      // Not blocking: a FIFO without a writer would hold the open for ever.
      flags |= O_RDONLY | O_NONBLOCK;
      break;
    case Mode::create:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case Mode::readWrite:
      flags |= O_RDWR;
      break;
  }
  fd_ = ::open(platform::NativePath(path).c_str(), flags, 0666);
  lastError_ = fd_ < 0 ? errno : 0;
  if (fd_ >= 0 && mode == Mode::read) {
    // Only a regular file is read: a directory opens but cannot be read, and a FIFO or a
    // device may never end.
    struct stat info {};
    const bool stated = ::fstat(fd_, &info) == 0;
    if (!stated || !S_ISREG(info.st_mode)) {
      // EISDIR for a directory and ENXIO for any other non-regular file let LastError tell them
      // apart.
      lastError_ = !stated ? errno : S_ISDIR(info.st_mode) ? EISDIR : ENXIO;
      ::close(fd_);
      fd_ = -1;
    } else {
      ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    }
  }
  return fd_ >= 0;
}

std::size_t CFile::Read(void* destination, std::size_t count) {
  auto* out = static_cast<unsigned char*>(destination);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::read(fd_, out + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw CFileException(errno);
    }
    // A read of 0 bytes is end of file: the bytes read so far are returned.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void CFile::Write(const void* source, std::size_t count) {
  const auto* in = static_cast<const unsigned char*>(source);
  while (count > 0) {
    // write may take fewer bytes than asked; the rest goes on the next pass.
    ssize_t n = ::write(fd_, in, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw CFileException(errno);
    }
    in += n;
    count -= static_cast<std::size_t>(n);
  }
}

std::uint64_t CFile::Seek(std::int64_t offset, From from) {
  int whence = from == From::begin ? SEEK_SET : from == From::current ? SEEK_CUR : SEEK_END;
  off_t position = ::lseek(fd_, offset, whence);
  if (position < 0) throw CFileException(errno);
  return static_cast<std::uint64_t>(position);
}

std::uint64_t CFile::GetPosition() const {
  off_t position = ::lseek(fd_, 0, SEEK_CUR);
  if (position < 0) throw CFileException(errno);
  return static_cast<std::uint64_t>(position);
}

std::uint64_t CFile::GetLength() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) throw CFileException(errno);
  return static_cast<std::uint64_t>(info.st_size);
}

void CFile::Close() {
  if (fd_ < 0) return;
  int result = ::close(fd_);
  // The descriptor is marked closed before any throw, so neither a later Close nor the destructor
  // closes it again; EINTR is not reported.
  fd_ = -1;
  if (result != 0 && errno != EINTR) throw CFileException(errno);
}
