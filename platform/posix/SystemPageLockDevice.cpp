// The page-lock device on a POSIX system: blocks come from mmap and are kept resident with
// mlock. The device is opened by its fixed path and otherwise holds no state of its own.

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <mutex>
#include <set>

#include "platform/PageLockDevice.h"

namespace platform {
namespace {

constexpr std::string_view kDevicePath = "\\\\.\\DRAVIK.VXD";
constexpr std::uint32_t kInLength = 2;
constexpr std::uint32_t kOutLength = 8;

// Lets mlock use all the locked memory the administrator allows, not just the soft default.
void RaiseLockLimit(std::size_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_MEMLOCK, &limit) != 0) return;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_MEMLOCK, &limit);
}

class PosixPageLockDevice final : public PageLockDevice {
 public:
  std::uint32_t PageSize() const override {
    return static_cast<std::uint32_t>(sysconf(_SC_PAGESIZE));
  }

  void* CommitMemory(std::size_t size) override {
    if (size == 0) return nullptr;
    void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
  }

  void FreeMemory(void* block, std::size_t size) override {
    if (block) munmap(block, size);
  }

  Handle Open(std::string_view devicePath) override {
    if (devicePath != kDevicePath) return kInvalidHandle;
    std::lock_guard lock(mutex_);
    Handle handle = nextHandle_++;
    open_.insert(handle);
    return handle;
  }

  bool Control(Handle device, std::uint32_t code, const Record& in, std::uint32_t inLength,
               Record& out, std::uint32_t outLength) override {
    {
      std::lock_guard lock(mutex_);
      if (!open_.count(device)) return false;
    }
    if (inLength != kInLength || outLength != kOutLength) return false;
    const Word pageSize = PageSize();
    auto* address = reinterpret_cast<void*>(in.first * pageSize);
    const std::size_t length = in.second * pageSize;
    switch (code) {
      case kLock:
        RaiseLockLimit(length);
        if (mlock(address, length) != 0) return false;
        out = {reinterpret_cast<Word>(address), in.first};
        return true;
      case kUnlock:
        out = {munlock(address, length) == 0 ? Word{1} : Word{0}, 0};
        return true;
      default:
        return false;
    }
  }

  bool Close(Handle device) override {
    std::lock_guard lock(mutex_);
    return open_.erase(device) == 1;
  }

 private:
  std::mutex mutex_;
  std::set<Handle> open_;
  Handle nextHandle_ = 1;
};

}  // namespace

PageLockDevice& SystemPageLockDevice() {
  // Never destroyed: the program-wide pools are released during static destruction.
  static auto* device = new PosixPageLockDevice;
  return *device;
}

}  // namespace platform
