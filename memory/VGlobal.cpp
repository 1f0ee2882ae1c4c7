/*
 * Manages one pool of locked memory. ReserveMemoryPool commits a block, opens the page-lock
 * device, locks the block's pages and closes the device again. VAlloc then hands out pieces by
 * moving nextFree_ forward, and pieces are never freed one by one. ReleaseMemoryPool opens the
 * device again, unlocks the pages and empties the pool. base_ is set only by a successful lock, so
 * it marks a usable pool, and most failures show a box and answer 0.
 */
#include "memory/VGlobal.h"

#include <cstring>

#include "platform/Services.h"

namespace {

constexpr std::uint32_t kInLength = 2;
constexpr std::uint32_t kOutLength = 8;

void Box(const char* text, const char* caption) {
  platform::ShowBox(text, caption);
}

}  // namespace

CVGlobal::CVGlobal() {
  MakeEmpty();
}

CVGlobal::~CVGlobal() {
  // Release is tried only for a locked pool; the committed block is freed whether or not the
  // release succeeded.
  if (base_) ReleaseMemoryPool();
  FreeCommitted();
}

platform::PageLockDevice& CVGlobal::Device() const {
  return *platform::services().pageLock;
}

void CVGlobal::FreeCommitted() {
  if (committed_) Device().FreeMemory(committed_, committedSize_);
  committed_ = nullptr;
  committedSize_ = 0;
}

void CVGlobal::MakeEmpty() {
  FreeCommitted();
  blockSize_ = pageCount_ = 0;
  firstPage_ = lockedPage_ = 0;
  base_ = nextFree_ = nullptr;
  // The page size is read again each time the pool is emptied.
  pageSize_ = Device().PageSize();
  std::strncpy(devicePath_, kDevicePath, sizeof devicePath_ - 1);
  device_ = platform::PageLockDevice::kInvalidHandle;
  deviceOpened_ = false;
}

int CVGlobal::ReserveMemoryPool(std::uint32_t size) {
  // The page size belongs to the device in use now, which may not be the one installed
  // when the pool was constructed.
  pageSize_ = Device().PageSize();
  void* block = Device().CommitMemory(size);
  if (!block) {
    Box("VirutalAlloc Failed", "CVGlobal::ReserveMemoryPool Error");
    return 0;
  }
  committed_ = block;
  committedSize_ = size;
  const auto address = reinterpret_cast<std::uintptr_t>(block);
  // With 4096-byte pages, a block at 8292 of 4000 bytes ends at 12291, so firstPage_ is 2 and
  // pageCount_ is (3 - 2 + 1) = 2.
  firstPage_ = address / pageSize_;
  pageCount_ = static_cast<std::uint32_t>((address + size - 1) / pageSize_ - firstPage_ + 1);
  blockSize_ = size;

  // A block that could not be locked is given back at once, so that a later attempt does
  // not leak it.
  if (!LoadVxD()) {
    FreeCommitted();
    return 0;
  }
  if (!PageLock()) {
    UnLoadVxD();
    FreeCommitted();
    return 0;
  }
  // The device is closed after the lock, and the answer is 1 only when that close succeeds.
  return UnLoadVxD() ? 1 : 0;
}

int CVGlobal::LoadVxD() {
  device_ = Device().Open(devicePath_);
  deviceOpened_ = true;
  if (device_ == platform::PageLockDevice::kInvalidHandle) {
    Box("Couldn't Load dravik.vxd", "CVGlobal::LoadVxD Error");
    return 0;
  }
  return 1;
}

int CVGlobal::PageLock() {
  if (!deviceOpened_ || device_ == platform::PageLockDevice::kInvalidHandle) {
    Box("Invalide VxD handle", "CVGlobal::PageLock Error");
    return 0;
  }
  platform::PageLockDevice::Record in{firstPage_, pageCount_};
  platform::PageLockDevice::Record out;
  if (!Device().Control(device_, platform::PageLockDevice::kLock, in, kInLength, out, kOutLength)) {
    Box("Bad call to VxD.", "CVGlobal::PageLock Error");
    return 0;
  }
  // The lock counts only when the device answers a nonzero address and echoes the first page asked
  // for; this failure shows no box.
  if (out.first == 0 || out.second != firstPage_) return 0;
  base_ = nextFree_ = reinterpret_cast<std::uint8_t*>(out.first);
  // A lockedPage_ of 0 tells PageUnlock that nothing is locked.
  lockedPage_ = out.first / pageSize_;
  return 1;
}

int CVGlobal::PageUnlock() {
  // With nothing locked, there is nothing to unlock and the answer is success.
  if (lockedPage_ == 0) return 1;
  platform::PageLockDevice::Record in{lockedPage_, pageCount_};
  platform::PageLockDevice::Record out;
  if (!Device().Control(device_, platform::PageLockDevice::kUnlock, in, kInLength, out,
                        kOutLength)) {
    Box("Bad Call to Vxd.", "CVGlobal::PageUnlock Error");
    return 0;
  }
  return out.first != 0 ? 1 : 0;
}

int CVGlobal::UnLoadVxD() {
  if (!deviceOpened_ || device_ == platform::PageLockDevice::kInvalidHandle) {
    Box("Couldn't UnLoad dravik.vxd", "CVGlobal::UnLoadVxD Error");
    return 0;
  }
  Device().Close(device_);
  return 1;
}

int CVGlobal::ReleaseMemoryPool() {
  if (!LoadVxD()) return 0;
  if (!PageUnlock()) {
    // The pool stays as it was, but the device is not left open.
    UnLoadVxD();
    return 0;
  }
  if (!UnLoadVxD()) return 0;
  // Emptying also frees the committed block and clears base_, so VAlloc refuses until the next
  // reserve.
  MakeEmpty();
  return 1;
}

void* CVGlobal::VAlloc(std::size_t size) {
  if (!base_) {
    Box("Uninitialized VGlobal Memory", "CVGlobal::VAlloc Error");
    return nullptr;
  }
  // Pieces are rounded up so that the next one starts aligned; the block's base is
  // page aligned.
  const std::size_t left = BytesLeft();
  // A request for 0 bytes passes, returns nextFree_ and moves nothing.
  if (size > left) {
    Box("No more memory available.", "CVGlobal::VAlloc Error");
    return nullptr;
  }
  std::uint8_t* piece = nextFree_;
  // The mask needs kPieceAlignment to be a power of two; with 8, a request for 13 bytes moves
  // nextFree_ by 16.
  const std::size_t rounded = (size + kPieceAlignment - 1) & ~(kPieceAlignment - 1);
  // Rounding never moves past the block's end: with 14 bytes left, a 13-byte request moves 14, not
  // 16, and BytesLeft becomes 0.
  nextFree_ += rounded < left ? rounded : left;
  return piece;
}
