/*
 * Implements the headless platform's two services: message boxes that show nothing and answer as
 * if accepted, and a page-lock device whose memory is anonymous private mappings that are never
 * locked. Control answers the lock and unlock codes with the records the device would give, so
 * callers checking those answers go on as if the pages were locked.
 */
#include "platform/headless/HeadlessPlatform.h"

#include <sys/mman.h>
#include <unistd.h>

namespace platform {

HeadlessPlatform::HeadlessPlatform() = default;

BoxAnswer HeadlessPlatform::UnseenBoxes::Show(const Window*, std::string_view, std::string_view,
                                              BoxButtons buttons) {
  return buttons == BoxButtons::YesNo ? BoxAnswer::Yes : BoxAnswer::Ok;
}

std::uint32_t HeadlessPlatform::UnlockedPages::PageSize() const {
  return static_cast<std::uint32_t>(sysconf(_SC_PAGESIZE));
}

void* HeadlessPlatform::UnlockedPages::CommitMemory(std::size_t size) {
  // mmap refuses a zero length, so no mapping is tried.
  if (size == 0) return nullptr;
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

void HeadlessPlatform::UnlockedPages::FreeMemory(void* block, std::size_t size) {
  if (block) munmap(block, size);
}

PageLockDevice::Handle HeadlessPlatform::UnlockedPages::Open(std::string_view) {
  return 1;  // nothing to open: every handle is the same
}

bool HeadlessPlatform::UnlockedPages::Control(Handle, std::uint32_t code, const Record& in,
                                              std::uint32_t, Record& out, std::uint32_t) {
  // Answers as the device does after locking or unlocking, and leaves the pages as they are.
  switch (code) {
    case kLock:
      // The first field of the request times the page size, then the field itself: 3 with
      // 4096-byte pages gives {12288, 3}.
      out = {in.first * PageSize(), in.first};
      return true;
    case kUnlock:
      out = {1, 0};
      return true;
    default:
      return false;
  }
}

bool HeadlessPlatform::UnlockedPages::Close(Handle) {
  return true;
}

}  // namespace platform
