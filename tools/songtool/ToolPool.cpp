/*
 * Reserves a single song pool for a tool run and loads songs into it. ToolPool holds the
 * reservation for its lifetime. LoadSong builds a CSong and turns read failures into ToolError.
 * LoadedSong sizes a pool from the file's length, loads the song, records the bytes used, and
 * frees the song before the pool.
 */
#include "tools/songtool/ToolPool.h"

#include <filesystem>
#include <memory>
#include <string>

#include "archive/Archive.h"
#include "document/Graphic.h"
#include "memory/Pools.h"
#include "song/Song.h"
#include "tools/songtool/SongTool.h"

ToolPool::ToolPool(std::uint32_t size) {
  // A non-null base means another ToolPool already holds the pool, so only one can exist at a
  // time.
  if (songPool.Base() != nullptr) throw ToolError("the song pool is in use already");
  // Any result other than 1 is a failure. The partial reservation is released here because a
  // constructor that throws never runs the destructor.
  if (songPool.ReserveMemoryPool(size) != 1) {
    songPool.ReleaseMemoryPool();
    throw ToolError("cannot reserve a song pool of " + std::to_string(size) + " bytes");
  }
}

ToolPool::~ToolPool() {
  songPool.ReleaseMemoryPool();
}

std::uint64_t ToolPool::BytesUsed() const {
  return songPool.BlockSize() - songPool.BytesLeft();
}

CSong* LoadSong(CFile& file, const std::string& name) {
  std::unique_ptr<CSong> song(new CSong);
  if (!song) throw ToolError(name + ": the song pool has no room for a song");
  try {
    ReadSong(file, *song);
  } catch (const CException& e) {
    throw ToolError(name + ": not a readable song file (" + e.what() + ")");
  }
  // The unique_ptr deletes the song on every throw, so only a complete song reaches the caller.
  if (!song->loadComplete) {
    throw ToolError(name + ": the song is incomplete (a track or picture cannot be used)");
  }
  return song.release();
}

namespace {

// Large enough for any song that can load at all: its pool pieces are at most its file's
// bytes, its track buffers and its objects.
std::uint32_t MeasuringPoolSize(std::uint64_t fileBytes) {
  const std::uint64_t size = 64ull * 1024 * 1024 + 2 * fileBytes;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 0xC0000000u));
}

}  // namespace

struct LoadedSong::Pool {
  explicit Pool(std::uint32_t size) : pool(size) {}
  ToolPool pool;
};

LoadedSong::LoadedSong(const std::string& path) {
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(path, ec);
  CFile file;
  if (ec || !file.Open(path, CFile::Mode::read)) throw ToolError(path + ": cannot open");
  CGraphic::KeepBitmaps(true);  // the tools show and write the pictures' bitmaps
  pool_ = std::make_unique<Pool>(MeasuringPoolSize(bytes));
  song_ = LoadSong(file, path);
  // Measured straight after the load, before anything else takes pool bytes.
  poolBytes_ = pool_->pool.BytesUsed();
}

LoadedSong::~LoadedSong() {
  // Runs in the destructor body, so the song goes before pool_, a member destroyed only
  // afterwards.
  delete song_;  // before the pool goes
}

std::uint64_t MeasureSongLoad(const std::string& path) {
  return LoadedSong(path).PoolBytes();
}
