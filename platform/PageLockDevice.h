#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

// The platform's pages and the page-lock device that keeps a block resident.
//
// The device speaks a fixed protocol: it is opened by path, then driven by control codes
// with a record of two words in and two words out. Code 1 locks {first page, page count}
// and answers {locked address, first page}; code 2 unlocks {locked page, page count} and
// answers a non-zero first word on success. Words are pointer-sized, because a page number
// of a 64-bit address space does not fit in 32 bits.
class PageLockDevice {
 public:
  using Handle = std::intptr_t;
  static constexpr Handle kInvalidHandle = -1;
  using Word = std::uintptr_t;
  struct Record {
    Word first = 0;
    Word second = 0;
  };
  static constexpr std::uint32_t kLock = 1;
  static constexpr std::uint32_t kUnlock = 2;

  virtual ~PageLockDevice() = default;

  virtual std::uint32_t PageSize() const = 0;
  // Committed, readable and writable memory at an address the platform chooses; null if none.
  virtual void* CommitMemory(std::size_t size) = 0;
  virtual void FreeMemory(void* block, std::size_t size) = 0;

  // Returns kInvalidHandle when the device cannot be opened.
  virtual Handle Open(std::string_view devicePath) = 0;
  // Returns false when the call itself fails; `out` is then unspecified.
  virtual bool Control(Handle device, std::uint32_t code, const Record& in, std::uint32_t inLength,
                       Record& out, std::uint32_t outLength) = 0;
  virtual bool Close(Handle device) = 0;
};

// The real device: mmap'd blocks locked with mlock.
PageLockDevice& SystemPageLockDevice();

}  // namespace platform
