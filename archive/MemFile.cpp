/*
 * Keeps a file in one memory block: Read and Write copy at position_, Write grows an owned block
 * through Grow, and only Alloc, Realloc and Free touch memory, so subclasses can replace them. A
 * block lent through AttachFixed is never grown or freed. Close frees an owned block and zeroes
 * every field.
 */
#include "archive/MemFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "archive/Exceptions.h"

DRAVIK_IMPLEMENT_ABSTRACT_CLASS(CMemFile, CFile)

CMemFile::CMemFile(std::size_t growBytes) : growBytes_(growBytes) {}

// Subclasses free their buffers in their own destructors, where their Free still runs.
CMemFile::~CMemFile() {
  if (!fixed_ && buffer_) CMemFile::Free(buffer_);
}

void CMemFile::AttachFixed(std::uint8_t* buffer, std::size_t capacity, std::size_t size) {
  Close();
  buffer_ = buffer;
  capacity_ = capacity;
  // A size beyond the capacity is clamped to it.
  size_ = size <= capacity ? size : capacity;
  position_ = 0;
  fixed_ = true;
}

std::size_t CMemFile::Read(void* destination, std::size_t count) {
  // At or past the logical size nothing is read, as after a Seek beyond the end.
  if (count == 0 || position_ >= size_) return 0;
  std::size_t n = size_ - position_;
  if (count < n) n = count;
  std::memcpy(destination, buffer_ + position_, n);
  position_ += n;
  return n;
}

void CMemFile::Write(const void* source, std::size_t count) {
  if (count == 0) return;
  // Rejects a position plus count that would wrap around size_t.
  if (count > std::numeric_limits<std::size_t>::max() - position_) throw CMemoryException();
  const std::size_t end = position_ + count;
  if (end > capacity_) Grow(end);
  // The gap left by a Seek past the end is zero-filled. Example: size 4, position 10, writing 2
  // bytes zeroes bytes 4 to 9 and makes the size 12.
  if (position_ > size_) std::memset(buffer_ + size_, 0, position_ - size_);
  std::memcpy(buffer_ + position_, source, count);
  position_ = end;
  if (end > size_) size_ = end;
}

std::uint64_t CMemFile::Seek(std::int64_t offset, From from) {
  std::int64_t base = from == From::begin     ? 0
                      : from == From::current ? static_cast<std::int64_t>(position_)
                                              : static_cast<std::int64_t>(size_);
  std::int64_t target = base + offset;
  // Seeking past the end is allowed; only a negative target fails.
  if (target < 0) throw CFileException(EINVAL);
  position_ = static_cast<std::size_t>(target);
  return position_;
}

void CMemFile::Close() {
  if (!fixed_ && buffer_) Free(buffer_);
  buffer_ = nullptr;
  capacity_ = size_ = position_ = 0;
  fixed_ = false;
}

void CMemFile::Grow(std::size_t needed) {
  // A fixed block or a step of 0 cannot grow.
  if (fixed_ || growBytes_ == 0) throw CMemoryException();
  std::size_t capacity = capacity_;
  // Example: capacity 0, step 1024, needed 1500: two steps give 2048.
  while (capacity < needed) {
    if (capacity > std::numeric_limits<std::size_t>::max() - growBytes_) throw CMemoryException();
    capacity += growBytes_;
  }
  std::uint8_t* grown = buffer_ ? Realloc(buffer_, capacity) : Alloc(capacity);
  if (!grown) throw CMemoryException();
  buffer_ = grown;
  capacity_ = capacity;
}

std::uint8_t* CMemFile::Alloc(std::size_t size) {
  return static_cast<std::uint8_t*>(std::calloc(1, size));
}

std::uint8_t* CMemFile::Realloc(std::uint8_t* block, std::size_t size) {
  return static_cast<std::uint8_t*>(std::realloc(block, size));
}

void CMemFile::Free(std::uint8_t* block) {
  std::free(block);
}
