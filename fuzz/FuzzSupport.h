#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Services.h"
#include "platform/fake/FakeMessageBoxes.h"
#include "platform/fake/FakePageLockDevice.h"

namespace fuzz {

// Aborts with `what` on standard error when a promise is broken: the fuzzer keeps the input.
void Require(bool promise, const char* what);

// The fakes every target runs with: message boxes that are only recorded and a page-lock
// device that always locks. Installed for the lifetime of the object, emptied first.
class FakePlatform {
 public:
  FakePlatform();
  platform::FakeMessageBoxes& boxes;

 private:
  platform::ScopedServices services_;
};

// A song pool of `size` bytes reserved for the lifetime of the object, released after.
class PoolScope {
 public:
  explicit PoolScope(std::uint32_t size);
  ~PoolScope();
  PoolScope(const PoolScope&) = delete;
  PoolScope& operator=(const PoolScope&) = delete;
};

}  // namespace fuzz
