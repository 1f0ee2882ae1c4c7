#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/Object.h"
#include "platform/PageLockDevice.h"

// A block of memory locked into physical memory, handed out by moving a pointer forward.
// Pieces are never given back one by one: the block is unlocked and emptied as a whole.
// Main thread only.
class CVGlobal : public CObject {
 public:
  static constexpr const char* kDevicePath = "\\\\.\\DRAVIK.VXD";
  // Every piece starts on this boundary, so objects and 32-bit fields in the pool are aligned.
  static constexpr std::size_t kPieceAlignment = 16;

  CVGlobal();
  ~CVGlobal() override;
  CVGlobal(const CVGlobal&) = delete;
  CVGlobal& operator=(const CVGlobal&) = delete;

  // Obtains and locks a block of `size` bytes; 1 when held and locked, else 0.
  int ReserveMemoryPool(std::uint32_t size);
  // `size` fresh bytes of the pool, or null (after a message box).
  void* VAlloc(std::size_t size);
  // Unlocks and empties the pool; 1 on success, else 0 with the pool left as it was.
  int ReleaseMemoryPool();

  // The driver steps; each answers 1 or 0.
  int LoadVxD();
  int PageLock();
  int PageUnlock();
  int UnLoadVxD();

  std::size_t BytesLeft() const {
    return base_ ? static_cast<std::size_t>(base_ + blockSize_ - nextFree_) : 0;
  }
  std::uint32_t BlockSize() const { return blockSize_; }
  std::uint32_t PageCount() const { return pageCount_; }
  std::uint32_t PageSize() const { return pageSize_; }
  std::uintptr_t FirstPage() const { return firstPage_; }
  std::uintptr_t LockedPage() const { return lockedPage_; }
  std::uint8_t* Base() const { return base_; }
  bool Contains(const void* address) const {
    auto* p = static_cast<const std::uint8_t*>(address);
    return base_ && p >= base_ && p < base_ + blockSize_;
  }

 private:
  void MakeEmpty();
  void FreeCommitted();
  platform::PageLockDevice& Device() const;

  std::uint32_t blockSize_ = 0;
  std::uint32_t pageCount_ = 0;
  std::uint32_t pageSize_ = 0;
  std::uintptr_t firstPage_ = 0;
  std::uintptr_t lockedPage_ = 0;
  std::uint8_t* base_ = nullptr;
  std::uint8_t* nextFree_ = nullptr;
  char devicePath_[128] = {};
  platform::PageLockDevice::Handle device_ = platform::PageLockDevice::kInvalidHandle;
  bool deviceOpened_ = false;  // the handle was set by LoadVxD, valid or not
  void* committed_ = nullptr;  // the memory obtained from the platform, given back at release
  std::size_t committedSize_ = 0;
};
