#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "archive/Object.h"

// A binary file. Opening reports failure by its result; once open, a read or write that the
// operating system refuses raises CFileException. A read comes up short only at the end.
class CFile : public CObject {
  DRAVIK_DECLARE_CLASS(CFile)

 public:
  enum class Mode { read, create, readWrite };
  enum class From { begin, current, end };

  CFile() = default;
  ~CFile() override;
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;

  // Backslashes in `path` are taken as separators. `create` makes a new file or empties an
  // existing one; `read` opens only a regular file (a folder, a FIFO or a device is refused
  // without waiting). Answers false, with the system's error in LastError(), when it cannot.
  bool Open(std::string_view path, Mode mode);
  bool IsOpen() const { return fd_ >= 0; }
  int LastError() const { return lastError_; }

  virtual std::size_t Read(void* destination, std::size_t count);
  virtual void Write(const void* source, std::size_t count);
  virtual std::uint64_t Seek(std::int64_t offset, From from);
  virtual std::uint64_t GetPosition() const;
  virtual std::uint64_t GetLength() const;
  virtual void Close();

 private:
  int fd_ = -1;
  int lastError_ = 0;
};
