/*
 * Tests CVGlobal, a pool that commits one block through a page-lock device, locks the block's
 * pages and hands out 16-byte-aligned pieces from it until the block runs out. It also tests
 * InSongPool, whose new takes its memory from the global songPool. Most tests install a fake
 * message-box service and a FakePageLockDevice through ScopedServices. They then check, in order,
 * the device calls, the boxes shown and the pool's exposed state after reserving, allocating and
 * releasing. A failed reserve must free what it committed and close every handle, and a failed
 * release must leave the pool unchanged and able to be released again. One test uses the real
 * device and reads the locked memory from /proc.
 */
#include "memory/VGlobal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "memory/Pools.h"
#include "platform/Services.h"
#include "platform/fake/FakeMessageBoxes.h"
#include "platform/fake/FakePageLockDevice.h"

namespace {

using platform::FakePageLockDevice;
using platform::PageLockDevice;
using Boxes = std::vector<std::pair<std::string, std::string>>;

// The fake records each open as "open:" followed by the path, so expected call lists use this
// string.
const std::string kOpen = std::string("open:") + CVGlobal::kDevicePath;

// Every field the pool exposes, to check that a failed step leaves the pool as it was.
using PoolState = std::tuple<std::uint32_t, std::uint32_t, std::uintptr_t, std::uintptr_t,
                             std::uint8_t*, std::size_t>;
// Gathers every accessor so a whole-state comparison takes one EXPECT_EQ.
PoolState StateOf(const CVGlobal& pool) {
  return {pool.BlockSize(),  pool.PageCount(), pool.FirstPage(),
          pool.LockedPage(), pool.Base(),      pool.BytesLeft()};
}

std::vector<std::string> CallNames(const FakePageLockDevice& device) {
  std::vector<std::string> names;
  for (const auto& call : device.calls) names.push_back(call.what);
  return names;
}

// Returns the first control call with the given code, or null; the lock and unlock calls differ
// only by code.
const FakePageLockDevice::Call* FindControl(const FakePageLockDevice& device, std::uint32_t code) {
  for (const auto& call : device.calls)
    if (call.what == "control" && call.code == code) return &call;
  return nullptr;
}

class VGlobalTest : public ::testing::Test {
 protected:
  // Text and caption of every box shown; each must be a plain OK box without an owner.
  Boxes Shown() const {
    Boxes shown;
    for (const auto& box : boxes.shown) {
      EXPECT_FALSE(box.owned) << box.text;
      EXPECT_EQ(box.buttons, platform::BoxButtons::Ok) << box.text;
      shown.emplace_back(box.text, box.caption);
    }
    return shown;
  }

  platform::FakeMessageBoxes boxes;
  FakePageLockDevice device;
  // Installs the fakes for the fixture's lifetime; the third service slot is left null.
  platform::ScopedServices services{{&boxes, &device, nullptr}};
  CVGlobal pool;  // destroyed before the fakes are uninstalled
};

TEST_F(VGlobalTest, ReserveCommitsAndLocksTheBlock) {
  // 1 means success and 0 means failure.
  ASSERT_EQ(pool.ReserveMemoryPool(10000), 1);

  // The block is committed first; the device is opened only for the one lock call and is closed
  // right after it.
  EXPECT_EQ(CallNames(device), (std::vector<std::string>{"commit", kOpen, "control", "close"}));
  EXPECT_EQ(device.calls[0].in.first, 10000u);
  const auto* lock = FindControl(device, PageLockDevice::kLock);
  ASSERT_NE(lock, nullptr);
  // The fake uses 4096-byte pages, and 10000 bytes from a page-aligned base span three pages,
  // since 10000/4096 rounded up is 3.
  const auto page = reinterpret_cast<std::uintptr_t>(pool.Base()) / 4096;
  EXPECT_EQ(lock->in.first, page);
  EXPECT_EQ(lock->in.second, 3u);
  // The lock passes two values, the first page and the count, and expects eight bytes back.
  EXPECT_EQ(lock->inLength, 2u);
  EXPECT_EQ(lock->outLength, 8u);

  EXPECT_EQ(pool.BlockSize(), 10000u);
  EXPECT_EQ(pool.PageCount(), 3u);
  EXPECT_EQ(pool.FirstPage(), page);
  EXPECT_EQ(pool.LockedPage(), page);
  EXPECT_EQ(pool.BytesLeft(), 10000u);
  // The handle is closed, and exactly one committed block is still held.
  EXPECT_EQ(device.openHandles, 0);
  EXPECT_EQ(device.LiveBlocks(), 1u);
  EXPECT_TRUE(Shown().empty());
}

// The page count covers every page the block touches, with the device's page size at the
// time of the reservation.
TEST_F(VGlobalTest, PageCountCoversEveryTouchedPage) {
  struct Case {
    std::uint32_t pageSize;
    std::size_t offset;
    std::uint32_t size;
    std::uint32_t pages;
  };
  // For offset 4000 and size 200, bytes 4000 to 4199 fall on pages 0 and 1, giving 2. For offset
  // 100 and size 3996, the last byte is 4095, still on page 0. For 8192-byte pages, offset 8000
  // and size 10000, bytes 8000 to 17999 touch three pages.
  const Case cases[] = {
      {4096, 0, 1, 1},      {4096, 0, 4096, 1},
      {4096, 0, 4097, 2},   {4096, 4000, 200, 2},  // starts mid-page, ends mid-next page
      {4096, 100, 3996, 1},                        // ends on the last byte of its page
      {4096, 100, 3997, 2}, {256, 0, 1024, 4},
      {256, 255, 2, 2},     {8192, 8000, 10000, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "page " << c.pageSize << " offset " << c.offset << " size " << c.size);
    device.pageSize = c.pageSize;
    // commitOffset sets where the committed block starts within its first page.
    device.commitOffset = c.offset;
    // Cleared so that FindControl sees this round's lock and not an earlier one.
    device.calls.clear();
    ASSERT_EQ(pool.ReserveMemoryPool(c.size), 1);
    EXPECT_EQ(pool.PageCount(), c.pages);
    const auto* lock = FindControl(device, PageLockDevice::kLock);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->in.second, c.pages);
    EXPECT_EQ(lock->in.first, pool.FirstPage());
    // The device locks from the start of the first page, so the pool starts there.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pool.Base()), pool.FirstPage() * c.pageSize);
    EXPECT_EQ(pool.LockedPage(), pool.FirstPage());
    // Released before the next round reserves again.
    ASSERT_EQ(pool.ReleaseMemoryPool(), 1);
  }
  EXPECT_EQ(device.LiveBlocks(), 0u);
  EXPECT_TRUE(Shown().empty());
}

TEST_F(VGlobalTest, FailedReserveShowsItsBoxesAndKeepsNothing) {
  struct Case {
    const char* name;
    // A pointer to a member picks which failure flag of the fresh device is set.
    bool FakePageLockDevice::*failure;
    Boxes boxes;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"commit",
       &FakePageLockDevice::failCommit,
       {{"VirutalAlloc Failed", "CVGlobal::ReserveMemoryPool Error"}},
       {"commit"}},
      {"open",
       &FakePageLockDevice::failOpen,
       {{"Couldn't Load dravik.vxd", "CVGlobal::LoadVxD Error"}},
       {"commit", kOpen, "free"}},
      {"control call",
       &FakePageLockDevice::failLockCall,
       {{"Bad call to VxD.", "CVGlobal::PageLock Error"}},
       {"commit", kOpen, "control", "close", "free"}},
      {"zero address",
       &FakePageLockDevice::lockAnswerZero,
       {},
       {"commit", kOpen, "control", "close", "free"}},
      {"wrong page echo",
       &FakePageLockDevice::lockAnswerWrongPage,
       {},
       {"commit", kOpen, "control", "close", "free"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePageLockDevice failing;
    failing.*c.failure = true;
    platform::FakeMessageBoxes shown;
    // Services installed for this case only, over the fixture's own.
    platform::ScopedServices scoped{{&shown, &failing, nullptr}};
    {
      // Scoped so that the failed pool's destructor runs before the unlock check below.
      CVGlobal failed;
      EXPECT_EQ(failed.ReserveMemoryPool(8192), 0);
      EXPECT_EQ(failed.Base(), nullptr);
      EXPECT_EQ(failed.BytesLeft(), 0u);
      Boxes texts;
      for (const auto& box : shown.shown) {
        EXPECT_FALSE(box.owned);
        EXPECT_EQ(box.buttons, platform::BoxButtons::Ok);
        texts.emplace_back(box.text, box.caption);
      }
      EXPECT_EQ(texts, c.boxes);
      EXPECT_EQ(CallNames(failing), c.calls);
      EXPECT_EQ(failing.openHandles, 0);
      EXPECT_EQ(failing.LiveBlocks(), 0u);
    }
    // Nothing is left to release when the failed pool goes away.
    EXPECT_EQ(FindControl(failing, PageLockDevice::kUnlock), nullptr);
  }
}

TEST_F(VGlobalTest, ReserveCanBeRetriedAfterAFailure) {
  device.failOpen = true;
  // After a failed reserve the pool must still accept a new reserve.
  EXPECT_EQ(pool.ReserveMemoryPool(4096), 0);
  device.failOpen = false;
  ASSERT_EQ(pool.ReserveMemoryPool(4096), 1);
  EXPECT_EQ(device.LiveBlocks(), 1u);
  ASSERT_EQ(pool.ReleaseMemoryPool(), 1);
  EXPECT_EQ(device.LiveBlocks(), 0u);
}

TEST_F(VGlobalTest, ReleaseUnlocksAndEmptiesThePool) {
  ASSERT_EQ(pool.ReserveMemoryPool(10000), 1);
  const auto locked = pool.LockedPage();
  // A piece handed out before release does not stop the release.
  ASSERT_NE(pool.VAlloc(100), nullptr);
  device.calls.clear();

  ASSERT_EQ(pool.ReleaseMemoryPool(), 1);

  // A release commits nothing: it opens the device, unlocks, closes and frees.
  EXPECT_EQ(CallNames(device), (std::vector<std::string>{kOpen, "control", "close", "free"}));
  const auto* unlock = FindControl(device, PageLockDevice::kUnlock);
  ASSERT_NE(unlock, nullptr);
  EXPECT_EQ(unlock->in.first, locked);
  EXPECT_EQ(unlock->in.second, 3u);
  EXPECT_EQ(unlock->inLength, 2u);
  EXPECT_EQ(unlock->outLength, 8u);
  // Every field goes back to zero, the same as a pool that was never reserved.
  EXPECT_EQ(StateOf(pool), PoolState(0, 0, 0, 0, nullptr, 0));
  EXPECT_EQ(device.LiveBlocks(), 0u);
  EXPECT_EQ(device.openHandles, 0);
  EXPECT_TRUE(Shown().empty());
}

TEST_F(VGlobalTest, ReleasingAnEmptyPoolOnlyOpensAndClosesTheDevice) {
  // An empty pool still opens and closes the device, but makes no control call.
  EXPECT_EQ(pool.ReleaseMemoryPool(), 1);
  EXPECT_EQ(CallNames(device), (std::vector<std::string>{kOpen, "close"}));
  EXPECT_TRUE(Shown().empty());
}

TEST_F(VGlobalTest, FailedReleaseLeavesThePoolAsItWas) {
  struct Case {
    const char* name;
    bool FakePageLockDevice::*failure;
    Boxes boxes;
  };
  const Case cases[] = {
      {"open",
       &FakePageLockDevice::failOpen,
       {{"Couldn't Load dravik.vxd", "CVGlobal::LoadVxD Error"}}},
      {"control call",
       &FakePageLockDevice::failUnlockCall,
       {{"Bad Call to Vxd.", "CVGlobal::PageUnlock Error"}}},
      {"zero answer", &FakePageLockDevice::unlockAnswerZero, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.shown.clear();
    ASSERT_EQ(pool.ReserveMemoryPool(10000), 1);
    void* first = pool.VAlloc(100);
    ASSERT_NE(first, nullptr);
    const PoolState before = StateOf(pool);

    device.*c.failure = true;
    EXPECT_EQ(pool.ReleaseMemoryPool(), 0);
    // Cleared so the device answers again and the second release can succeed.
    device.*c.failure = false;

    EXPECT_EQ(StateOf(pool), before);
    EXPECT_EQ(Shown(), c.boxes);
    EXPECT_EQ(device.openHandles, 0);
    EXPECT_EQ(device.LiveBlocks(), 1u);
    // Still usable, and released once the device answers again.
    EXPECT_EQ(pool.VAlloc(16), static_cast<std::uint8_t*>(first) + 112);
    ASSERT_EQ(pool.ReleaseMemoryPool(), 1);
    EXPECT_EQ(device.LiveBlocks(), 0u);
  }
}

TEST_F(VGlobalTest, DestroyingAHeldPoolReleasesIt) {
  { CVGlobal unused; }
  EXPECT_TRUE(device.calls.empty());
  {
    CVGlobal held;
    ASSERT_EQ(held.ReserveMemoryPool(4096), 1);
    device.calls.clear();
  }
  EXPECT_EQ(CallNames(device), (std::vector<std::string>{kOpen, "control", "close", "free"}));
  EXPECT_NE(FindControl(device, PageLockDevice::kUnlock), nullptr);
  EXPECT_EQ(device.LiveBlocks(), 0u);
  EXPECT_TRUE(Shown().empty());
}

TEST_F(VGlobalTest, VAllocWithoutAReservedBlockFails) {
  EXPECT_EQ(pool.VAlloc(1), nullptr);
  ASSERT_EQ(pool.ReserveMemoryPool(4096), 1);
  ASSERT_EQ(pool.ReleaseMemoryPool(), 1);
  // After a release, VAlloc fails just as it does before any reserve, and shows a box each time.
  EXPECT_EQ(pool.VAlloc(1), nullptr);
  EXPECT_EQ(Shown(), (Boxes{{"Uninitialized VGlobal Memory", "CVGlobal::VAlloc Error"},
                            {"Uninitialized VGlobal Memory", "CVGlobal::VAlloc Error"}}));
}

// A reserved block of 4096 bytes, handed out piece by piece.
class VAllocTest : public VGlobalTest {
 protected:
  void SetUp() override { ASSERT_EQ(pool.ReserveMemoryPool(kSize), 1); }
  void TearDown() override { EXPECT_EQ(pool.ReleaseMemoryPool(), 1); }

  static constexpr std::uint32_t kSize = 4096;
};

TEST_F(VAllocTest, PiecesFollowEachOtherOnSixteenByteBoundaries) {
  auto* base = pool.Base();
  ASSERT_NE(base, nullptr);
  // The requests 1, 1, 17, 32 and 8 take 16, 16, 32, 32 and 16 bytes, so each piece starts at the
  // previous offset plus the rounded size, and the total is 112.
  auto* a = static_cast<std::uint8_t*>(pool.VAlloc(1));
  auto* b = static_cast<std::uint8_t*>(pool.VAlloc(1));
  auto* c = static_cast<std::uint8_t*>(pool.VAlloc(17));
  auto* d = static_cast<std::uint8_t*>(pool.VAlloc(32));
  auto* e = static_cast<std::uint8_t*>(pool.VAlloc(8));
  EXPECT_EQ(a, base);
  EXPECT_EQ(b, base + 16);
  EXPECT_EQ(c, base + 32);
  EXPECT_EQ(d, base + 64);
  EXPECT_EQ(e, base + 96);
  for (auto* piece : {a, b, c, d, e}) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(piece) % CVGlobal::kPieceAlignment, 0u);
    EXPECT_TRUE(pool.Contains(piece));
  }
  // BytesLeft goes down by the rounded sizes, not by the requested ones.
  EXPECT_EQ(pool.BytesLeft(), kSize - 112);
  // The pieces are the pool's own memory.
  std::memset(c, 0xAB, 17);
  EXPECT_EQ(c[16], 0xAB);
  EXPECT_TRUE(Shown().empty());
}

TEST_F(VAllocTest, ZeroBytesChangeNothing) {
  ASSERT_NE(pool.VAlloc(40), nullptr);
  const std::size_t left = pool.BytesLeft();
  void* next = pool.VAlloc(0);
  // 40 bytes round up to 48. A zero-byte request returns the next free address without moving it,
  // so the next 1-byte piece gets that same address.
  EXPECT_EQ(next, pool.Base() + 48);
  EXPECT_EQ(pool.BytesLeft(), left);
  EXPECT_EQ(pool.VAlloc(1), next);
  EXPECT_TRUE(Shown().empty());
}

TEST_F(VAllocTest, ExactlyTheBytesLeftFitButOneMoreDoesNot) {
  ASSERT_NE(pool.VAlloc(100), nullptr);
  const std::size_t left = pool.BytesLeft();
  ASSERT_EQ(left, kSize - 112);

  auto* before = pool.Base() + 112;
  // A request that does not fit takes nothing and shows a box.
  EXPECT_EQ(pool.VAlloc(left + 1), nullptr);
  EXPECT_EQ(pool.BytesLeft(), left);
  EXPECT_EQ(Shown(), (Boxes{{"No more memory available.", "CVGlobal::VAlloc Error"}}));

  EXPECT_EQ(pool.VAlloc(left), before);
  EXPECT_EQ(pool.BytesLeft(), 0u);
  EXPECT_EQ(pool.VAlloc(1), nullptr);
  // The second failure shows a second box.
  EXPECT_EQ(boxes.shown.size(), 2u);
}

// In a block whose size is not a multiple of the alignment, rounding stops at the end.
TEST_F(VGlobalTest, RoundingNeverPassesTheEndOfTheBlock) {
  struct Case {
    std::uint32_t block;
    std::size_t first, second;
    bool secondFits;
    std::size_t leftAfter;
  };
  // For block 100, 90 rounds up to 96 and leaves 4: a request of 4 fits exactly, while 5 fails and
  // the 4 remain. A request of 99 would round up to 112 but stops at 100, leaving 0, so even 1
  // byte fails. A zero-byte request still succeeds with nothing left.
  const Case cases[] = {
      {100, 90, 4, true, 0},     {100, 90, 5, false, 4}, {100, 95, 1, true, 0},
      {100, 96, 4, true, 0},     {100, 99, 1, false, 0}, {100, 100, 0, true, 0},
      {4096, 4095, 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.block << ": " << c.first << " then " << c.second);
    ASSERT_EQ(pool.ReserveMemoryPool(c.block), 1);
    auto* first = static_cast<std::uint8_t*>(pool.VAlloc(c.first));
    // The first piece always starts at the base.
    ASSERT_EQ(first, pool.Base());
    void* second = pool.VAlloc(c.second);
    EXPECT_EQ(second != nullptr, c.secondFits);
    if (second) {
      // A second piece that fits must end inside the block.
      EXPECT_LE(static_cast<std::uint8_t*>(second) + c.second, pool.Base() + c.block);
    }
    EXPECT_EQ(pool.BytesLeft(), c.leftAfter);
    ASSERT_EQ(pool.ReleaseMemoryPool(), 1);
  }
}

// Amount of this process's memory that is locked, in kB; none where the system does not say,
// or where the address sanitizer turns mlock into a no-op.
std::optional<long> LockedKilobytes() {
#if defined(__SANITIZE_ADDRESS__)
  return std::nullopt;
#else
  std::ifstream status("/proc/self/status");
  std::string key;
  // Reads one word at a time; when the word is the VmLck: key, the next word is the count in kB.
  while (status >> key) {
    if (key == "VmLck:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
    // Skips the rest of a line that does not hold the key.
    status.ignore(1 << 20, '\n');
  }
  return std::nullopt;
#endif
}

// The real device, with only the boxes replaced.
TEST(VGlobalSystemTest, ReservesLocksAndReleasesARealBlock) {
  platform::FakeMessageBoxes boxes;
  platform::ScopedServices services{{&boxes, nullptr, nullptr}};
  const std::uint32_t pageSize = platform::SystemPageLockDevice().PageSize();
  const auto lockedBefore = LockedKilobytes();
  {
    CVGlobal pool;
    ASSERT_EQ(pool.ReserveMemoryPool(16384), 1);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pool.Base()) % pageSize, 0u);
    // The page count rounds up, so 16384 bytes on 4096-byte pages gives 4.
    EXPECT_EQ(pool.PageCount(), (16384 + pageSize - 1) / pageSize);
    if (lockedBefore) {
      // Locking 16384 bytes raises the locked total by at least 16 kB.
      EXPECT_GE(*LockedKilobytes(), *lockedBefore + 16);
    }

    auto* first = static_cast<std::uint8_t*>(pool.VAlloc(1000));
    auto* second = static_cast<std::uint8_t*>(pool.VAlloc(15000));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // 1000 bytes round up to 1008, which places the second piece there.
    EXPECT_EQ(second, first + 1008);
    std::memset(first, 0x5A, 1000);
    std::memset(second, 0xA5, 15000);
    EXPECT_EQ(first[999], 0x5A);
    EXPECT_EQ(second[14999], 0xA5);
    // Overflowing the pool shows the single box checked after the scope.
    EXPECT_EQ(pool.VAlloc(pool.BytesLeft() + 1), nullptr);

    ASSERT_EQ(pool.ReleaseMemoryPool(), 1);
    EXPECT_EQ(pool.Base(), nullptr);
    if (lockedBefore) {
      // The release unlocks exactly the memory this pool locked.
      EXPECT_EQ(*LockedKilobytes(), *lockedBefore);
    }
  }
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "No more memory available.");
}

struct Probe : InSongPool {
  // The counters show whether the constructor and destructor ran, independent of where the memory
  // came from.
  Probe() { ++constructed; }
  ~Probe() { ++destroyed; }
  static inline int constructed = 0;
  static inline int destroyed = 0;
  std::uint64_t words[3] = {1, 2, 3};  // 24 bytes, 32 taken from the pool
};

class SongPoolTest : public VGlobalTest {
 protected:
  void SetUp() override { Probe::constructed = Probe::destroyed = 0; }
  // songPool is a global that outlives this fixture, so a block still held must be released here.
  void TearDown() override {
    // The song pool outlives the fakes: it must not keep a block of the fake device.
    if (songPool.Base()) {
      EXPECT_EQ(songPool.ReleaseMemoryPool(), 1);
    }
  }
};

TEST_F(SongPoolTest, NewTakesFromTheSongPoolAndYieldsNullWhenItIsFull) {
  // 64 bytes hold exactly two Probes at 32 bytes each.
  ASSERT_EQ(songPool.ReserveMemoryPool(64), 1);

  Probe* first = new Probe;
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(songPool.Contains(first));
  EXPECT_EQ(first->words[2], 3u);
  EXPECT_EQ(songPool.BytesLeft(), 32u);

  delete first;  // destroyed, but its bytes stay taken
  EXPECT_EQ(Probe::destroyed, 1);
  // Only a new reservation gives these bytes back.
  EXPECT_EQ(songPool.BytesLeft(), 32u);

  Probe* second = new Probe;
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(songPool.BytesLeft(), 0u);

  Probe* third = new Probe;
  EXPECT_EQ(third, nullptr);
  // The constructor count stays at 2: when the pool returns null, no constructor runs.
  EXPECT_EQ(Probe::constructed, 2);
  EXPECT_EQ(Shown(), (Boxes{{"No more memory available.", "CVGlobal::VAlloc Error"}}));
  delete second;
}

TEST_F(SongPoolTest, NewWithoutASongPoolYieldsNull) {
  Probe* probe = new Probe;
  // With no reservation in songPool, new yields null and shows the uninitialized-pool box.
  EXPECT_EQ(probe, nullptr);
  EXPECT_EQ(Probe::constructed, 0);
  EXPECT_EQ(Shown(), (Boxes{{"Uninitialized VGlobal Memory", "CVGlobal::VAlloc Error"}}));
}

}  // namespace
