#pragma once

#include <gtest/gtest.h>

#include "memory/Pools.h"
#include "platform/Services.h"
#include "platform/fake/FakeGlobalMemory.h"
#include "platform/fake/FakeMessageBoxes.h"
#include "platform/fake/FakePageLockDevice.h"

// Installs fake platform services and reserves the song pool, which holds long event data and
// the events themselves; the pool is emptied again after each test.
class SongPoolTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kPoolSize = 64 * 1024;

  // The size of the pool each test gets; a whole song needs the real 4 MiB.
  virtual std::uint32_t PoolSize() const { return kPoolSize; }

  void SetUp() override { ASSERT_EQ(songPool.ReserveMemoryPool(PoolSize()), 1); }
  void TearDown() override { EXPECT_EQ(songPool.ReleaseMemoryPool(), 1); }

  platform::FakeMessageBoxes boxes;
  platform::FakePageLockDevice device;
  platform::FakeGlobalMemory memory;
  platform::ScopedServices services{{&boxes, &device, &memory}};
};
