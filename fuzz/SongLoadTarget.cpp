#include "fuzz/SongLoadTarget.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "document/Song.h"
#include "document/archive/Archive.h"
#include "document/archive/MemFile.h"
#include "platform/Services.h"
#include "platform/fake/FakeMessageBoxes.h"
#include "platform/fake/FakePageLockDevice.h"

namespace {

constexpr std::uint32_t kPoolSize = 1 << 20;

void Require(bool promise, const char* what) {
  if (!promise) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

// Loads `bytes` into `song`; false when an exception of the program's family ended the load.
bool Load(std::vector<std::uint8_t>& bytes, CSong& song) {
  CMemFile file;
  file.AttachFixed(bytes.data(), bytes.size(), bytes.size());
  try {
    ReadSong(file, song);
  } catch (const CException&) {
    return false;
  }
  return true;
}

std::vector<std::uint8_t> Store(CSong& song) {
  CMemFile file;
  WriteSong(file, song);
  return std::vector<std::uint8_t>(file.Data(), file.Data() + file.Size());
}

}  // namespace

void FuzzSongLoad(const std::uint8_t* data, std::size_t size) {
  static platform::FakeMessageBoxes boxes;
  static platform::FakePageLockDevice device;
  static platform::ScopedServices services{{&boxes, &device, nullptr, nullptr}};
  boxes.shown.clear();
  device.calls.clear();

  songPool.ReserveMemoryPool(kPoolSize);
  CGraphic::KeepBitmaps(true);
  std::vector<std::uint8_t> bytes(data, data + size);
  {
    std::unique_ptr<CSong> song(new CSong);
    if (song && Load(bytes, *song) && song->loadComplete) {
      std::vector<std::uint8_t> stored;
      try {
        stored = Store(*song);
      } catch (const CNotSupportedException&) {
        // Pictures with core headers cannot be stored; nothing more to check.
      }
      if (!stored.empty()) {
        std::unique_ptr<CSong> again(new CSong);
        Require(again && Load(stored, *again) && again->loadComplete, "a stored song loads again");
        Require(Store(*again) == stored, "a loaded song stores to the same bytes");
      }
    }
  }
  CGraphic::KeepBitmaps(false);
  songPool.ReleaseMemoryPool();
}
