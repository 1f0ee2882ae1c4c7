/*
 * Gives fuzz targets one shared set of fakes and a song pool tied to an object's lifetime. The
 * fakes are function-local statics, so every FakePlatform installs the same two objects, and Fakes
 * empties their records before each use.
 */
#include "fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>

#include "memory/Pools.h"

namespace fuzz {
namespace {

platform::FakeMessageBoxes& Boxes() {
  static platform::FakeMessageBoxes boxes;
  return boxes;
}

platform::FakePageLockDevice& Device() {
  static platform::FakePageLockDevice device;
  return device;
}

platform::Services Fakes() {
  Boxes().shown.clear();
  Device().calls.clear();
  return {&Boxes(), &Device(), nullptr, nullptr};
}

}  // namespace

void Require(bool promise, const char* what) {
  if (!promise) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

FakePlatform::FakePlatform() : boxes(Boxes()), services_(Fakes()) {}

PoolScope::PoolScope(std::uint32_t size) {
  songPool.ReserveMemoryPool(size);
}

PoolScope::~PoolScope() {
  songPool.ReleaseMemoryPool();
}

}  // namespace fuzz
