/*
 * Stands in for global memory with calloc'd heap blocks, each noted in a map from block to
 * requested size, so tests can cap sizes with `limit`, count live blocks and see every
 * reallocation and compaction request; blocks still live at destruction are freed then.
 */
#pragma once

#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include "platform/GlobalMemory.h"

namespace platform {

// Heap blocks with a size limit: a block larger than `limit` cannot be had.
class FakeGlobalMemory final : public GlobalMemory {
 public:
  ~FakeGlobalMemory() override {
    for (auto& [block, size] : sizes_) std::free(block);
  }

  void* Allocate(std::size_t size) override {
    if (size > limit) return nullptr;
    // A zero size still gets its own one-byte block, while the size recorded stays 0.
    void* block = std::calloc(1, size ? size : 1);
    sizes_[block] = size;
    return block;
  }

  void* Reallocate(void* block, std::size_t size) override {
    ++reallocations;
    if (size > limit) return nullptr;
    void* moved = std::realloc(block, size ? size : 1);
    sizes_.erase(block);
    sizes_[moved] = size;
    return moved;
  }

  void Free(void* block) override {
    if (sizes_.erase(block)) std::free(block);
  }

  void Compact(std::size_t size) override { compactRequests.push_back(size); }

  std::size_t LiveBlocks() const { return sizes_.size(); }

  std::size_t limit = std::numeric_limits<std::size_t>::max();
  int reallocations = 0;
  std::vector<std::size_t> compactRequests;

 private:
  std::map<void*, std::size_t> sizes_;
};

}  // namespace platform
