#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/File.h"

// A file in a memory buffer: a position, a logical size (the bytes written so far) and a
// capacity. A write past the capacity grows it in steps of `growBytes`; when the memory
// cannot be had, or the buffer is a fixed one lent by its owner, it raises CMemoryException.
// Subclasses choose where the buffer memory comes from.
class CMemFile : public CFile {
  DRAVIK_DECLARE_CLASS(CMemFile)

 public:
  explicit CMemFile(std::size_t growBytes = 1024);
  ~CMemFile() override;

  // Reads and writes `buffer` in place; it is never grown and never freed by this file.
  void AttachFixed(std::uint8_t* buffer, std::size_t capacity, std::size_t size);

  std::size_t Read(void* destination, std::size_t count) override;
  void Write(const void* source, std::size_t count) override;
  std::uint64_t Seek(std::int64_t offset, From from) override;
  std::uint64_t GetPosition() const override { return position_; }
  std::uint64_t GetLength() const override { return size_; }
  // Frees an owned buffer; the file is then empty.
  void Close() override;

  // The same as GetPosition, SetPosition and GetLength, without the virtual call, for
  // readers that walk the buffer themselves.
  std::size_t Position() const { return position_; }
  void SetPosition(std::size_t position) { position_ = position; }
  std::size_t Size() const { return size_; }
  // Position and size become 0; the buffer and its capacity stay.
  void Reset() { position_ = size_ = 0; }

  const std::uint8_t* Data() const { return buffer_; }
  std::uint8_t* Data() { return buffer_; }
  std::size_t Capacity() const { return capacity_; }
  std::size_t GrowBytes() const { return growBytes_; }
  void SetGrowBytes(std::size_t growBytes) { growBytes_ = growBytes; }
  bool IsFixed() const { return fixed_; }

 protected:
  // Buffer memory. Alloc answers zero-filled memory; each answers null on failure.
  virtual std::uint8_t* Alloc(std::size_t size);
  virtual std::uint8_t* Realloc(std::uint8_t* block, std::size_t size);
  virtual void Free(std::uint8_t* block);

 private:
  void Grow(std::size_t needed);

  std::uint8_t* buffer_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  std::size_t position_ = 0;
  std::size_t growBytes_;
  bool fixed_ = false;
};
