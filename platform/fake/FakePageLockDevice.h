#pragma once

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/PageLockDevice.h"

namespace platform {

// A page-lock device in ordinary heap memory that records every call and can be told to
// fail at each step of the protocol.
class FakePageLockDevice final : public PageLockDevice {
 public:
  struct Call {
    std::string what;  // "commit", "free", "open", "control", "close"
    std::uint32_t code = 0;
    Record in{};
    std::uint32_t inLength = 0;  // control calls only
    std::uint32_t outLength = 0;
  };

  ~FakePageLockDevice() override {
    for (auto& [block, allocation] : blocks_) std::free(allocation);
  }

  std::uint32_t PageSize() const override { return pageSize; }

  void* CommitMemory(std::size_t size) override {
    calls.push_back({"commit", 0, {size, 0}});
    if (failCommit || size == 0) return nullptr;
    // Page-aligned storage with room for the offset, so that the page the block starts in
    // is ours too.
    std::size_t total = (commitOffset + size + pageSize - 1) / pageSize * pageSize;
    void* allocation = std::aligned_alloc(pageSize, total);
    if (!allocation) return nullptr;
    auto* block = static_cast<char*>(allocation) + commitOffset;
    blocks_[block] = allocation;
    return block;
  }

  void FreeMemory(void* block, std::size_t size) override {
    calls.push_back({"free", 0, {size, 0}});
    auto it = blocks_.find(block);
    if (it == blocks_.end()) return;
    std::free(it->second);
    blocks_.erase(it);
  }

  Handle Open(std::string_view devicePath) override {
    calls.push_back({"open:" + std::string(devicePath)});
    if (failOpen) return kInvalidHandle;
    Handle handle = nextHandle_++;
    open_.insert(handle);
    openHandles = static_cast<int>(open_.size());
    return handle;
  }

  // Like the real device, a call on a handle that is not open fails.
  bool Control(Handle device, std::uint32_t code, const Record& in, std::uint32_t inLength,
               Record& out, std::uint32_t outLength) override {
    calls.push_back({"control", code, in, inLength, outLength});
    lastInLength = inLength;
    lastOutLength = outLength;
    if (!open_.count(device)) return false;
    if (code == kLock) {
      if (failLockCall) return false;
      out = {lockAnswerZero ? 0 : in.first * pageSize, in.first + (lockAnswerWrongPage ? 1 : 0)};
      return true;
    }
    if (failUnlockCall) return false;
    out = {unlockAnswerZero ? Word{0} : Word{1}, 0};
    return true;
  }

  bool Close(Handle device) override {
    calls.push_back({"close"});
    const bool wasOpen = open_.erase(device) == 1;
    openHandles = static_cast<int>(open_.size());
    return wasOpen;
  }

  std::size_t LiveBlocks() const { return blocks_.size(); }

  std::uint32_t pageSize = 4096;
  std::size_t commitOffset = 0;
  bool failCommit = false;
  bool failOpen = false;
  bool failLockCall = false;
  bool lockAnswerZero = false;
  bool lockAnswerWrongPage = false;
  bool failUnlockCall = false;
  bool unlockAnswerZero = false;

  std::vector<Call> calls;
  int openHandles = 0;
  std::uint32_t lastInLength = 0;
  std::uint32_t lastOutLength = 0;

 private:
  std::map<void*, void*> blocks_;
  std::set<Handle> open_;
  Handle nextHandle_ = 1;
};

}  // namespace platform
