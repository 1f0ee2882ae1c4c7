/*
 * Serves GlobalMemory from the C heap. Allocate zero-fills its block, and a size of zero is raised
 * to one byte, so a zero-size request still asks for a real block.
 */
#include <cstdlib>

#include "platform/GlobalMemory.h"

namespace platform {
namespace {

class HeapMemory final : public GlobalMemory {
 public:
  void* Allocate(std::size_t size) override { return std::calloc(1, size ? size : 1); }
  void* Reallocate(void* block, std::size_t size) override {
    return std::realloc(block, size ? size : 1);
  }
  void Free(void* block) override { std::free(block); }
  void Compact(std::size_t) override {}  // the C heap has no compaction request
};

}  // namespace

GlobalMemory& SystemGlobalMemory() {
  static HeapMemory memory;
  return memory;
}

}  // namespace platform
