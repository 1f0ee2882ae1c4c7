#pragma once

#include <cstddef>
#include <string>

namespace platform {

// The file operations that writing a file safely needs, one system call each, so that tests
// can make any one of them fail. Failures answer -1 (or false) with the reason in errno.
class FileOperations {
 public:
  virtual ~FileOperations() = default;
  // Creates `path`, which must not exist yet, for writing: a descriptor, or -1 (errno EEXIST
  // when the file exists).
  virtual int CreateNew(const std::string& path) = 0;
  // Writes up to `size` bytes: how many were written, or -1.
  virtual long Write(int descriptor, const void* data, std::size_t size) = 0;
  // Writes up to `size` bytes at `offset`, leaving the file position alone: how many were
  // written, or -1.
  virtual long WriteAt(int descriptor, const void* data, std::size_t size, long offset) = 0;
  // Opens an existing file for writing in place: a descriptor, or -1.
  virtual int OpenExisting(const std::string& path) = 0;
  // Puts what was written on the disk.
  virtual bool Flush(int descriptor) = 0;
  // The descriptor is gone afterwards, whatever the answer.
  virtual bool Close(int descriptor) = 0;
  // Replaces `to` with `from` in one step.
  virtual bool Rename(const std::string& from, const std::string& to) = 0;
  virtual bool Remove(const std::string& path) = 0;
  // Puts the folder's list of names on the disk: a file made or renamed there lasts a power
  // cut.
  virtual bool FlushFolder(const std::string& path) = 0;
};

FileOperations& SystemFileOperations();

}  // namespace platform
