#pragma once

#include <exception>

// The program's exception family: raised while a song is read or played, caught by the song
// loader and by the event dispatcher.
class CException : public std::exception {};

class CArchiveException : public CException {
 public:
  enum Cause {
    genericException = 1,  // the content of an object cannot be used
    endOfFile = 3,         // a read needs more bytes than remain
    badIndex = 5,          // a reference beyond the entries read, or to the wrong kind of entry
    badClass = 6,   // a class name too long or cut short, unregistered, or not the one asked for
    badSchema = 7,  // a class written with another schema than the registered one
  };
  explicit CArchiveException(Cause cause) : cause_(cause) {}
  Cause cause() const { return cause_; }
  const char* what() const noexcept override;

 private:
  Cause cause_;
};

// The operating system refused a file operation; `error` is its errno.
class CFileException : public CException {
 public:
  explicit CFileException(int error) : error_(error) {}
  int error() const { return error_; }
  const char* what() const noexcept override { return "file operation failed"; }

 private:
  int error_;
};

class CMemoryException : public CException {
 public:
  const char* what() const noexcept override { return "out of memory"; }
};

// An operation that an object does not support (storing a class that cannot be archived, or
// an object that lacks what its stored form needs); `reason` says which.
class CNotSupportedException : public CException {
 public:
  explicit CNotSupportedException(const char* reason = "operation not supported")
      : reason_(reason) {}
  const char* what() const noexcept override { return reason_; }

 private:
  const char* reason_;  // a string literal
};
