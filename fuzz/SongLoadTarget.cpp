#include "fuzz/SongLoadTarget.h"

#include <memory>
#include <vector>

#include "archive/Archive.h"
#include "archive/MemFile.h"
#include "fuzz/FuzzSupport.h"
#include "song/Song.h"

namespace {

constexpr std::uint32_t kPoolSize = 1 << 20;
using fuzz::Require;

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

bool FuzzSongLoad(const std::uint8_t* data, std::size_t size) {
  fuzz::FakePlatform fakes;

  CGraphic::KeepBitmaps(true);
  std::vector<std::uint8_t> bytes(data, data + size);
  std::vector<std::uint8_t> stored;
  songPool.ReserveMemoryPool(kPoolSize);
  {
    std::unique_ptr<CSong> song(new CSong);
    if (song && Load(bytes, *song) && song->loadComplete) {
      try {
        stored = Store(*song);
      } catch (const CNotSupportedException&) {
        // Pictures with core headers cannot be stored; nothing more to check.
      }
    }
  }
  // The first song and everything it took go before the stored copy loads, so that the copy
  // has the whole pool, as the program's one song has: a song that uses more than half the
  // pool must load again too.
  songPool.ReleaseMemoryPool();
  if (!stored.empty()) {
    songPool.ReserveMemoryPool(kPoolSize);
    {
      std::unique_ptr<CSong> again(new CSong);
      Require(again && Load(stored, *again) && again->loadComplete, "a stored song loads again");
      Require(Store(*again) == stored, "a loaded song stores to the same bytes");
    }
    songPool.ReleaseMemoryPool();
  }
  CGraphic::KeepBitmaps(false);
  return !stored.empty();
}
