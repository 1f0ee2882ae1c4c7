#pragma once

#include <cstddef>

namespace platform {

// The general heap blocks that buffers grow in (MIDI data recorded at run time, bitmap
// memory while a picture loads). Each call answers null when the memory cannot be had.
class GlobalMemory {
 public:
  virtual ~GlobalMemory() = default;
  virtual void* Allocate(std::size_t size) = 0;  // zero-filled
  virtual void* Reallocate(void* block, std::size_t size) = 0;
  virtual void Free(void* block) = 0;
  // Asks the heap to make room for `size` bytes; the answer is advisory.
  virtual void Compact(std::size_t size) = 0;
};

GlobalMemory& SystemGlobalMemory();

}  // namespace platform
