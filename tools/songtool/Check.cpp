#include "document/Sample.h"
#include "document/Song.h"
#include "memory/Pools.h"
#include "shell/SongLoader.h"
#include "tools/songtool/SongTool.h"

int CheckCommand(const std::string& path, std::ostream& out, std::ostream& err) {
  CSong* song = nullptr;
  const SongRead read = ReadSongFile(path.c_str(), song, {});
  if (read.outcome != SongRead::loaded) {
    err << path << ": the program would show \"" << read.text << "\" (" << read.caption << ")\n";
    delete song;
    songPool.ReleaseMemoryPool();
    return 1;
  }
  std::size_t playable = 0;
  for (std::size_t i = 0; i < song->samples.GetSize(); ++i) {
    playable += static_cast<const CSample*>(song->samples.GetAt(i))->Playable() ? 1 : 0;
  }
  const std::size_t left = songPool.BytesLeft();
  out << path << ": loads; " << song->samples.GetSize() << " samples (" << playable
      << " playable); the song pool holds " << songPool.BlockSize() - left << " bytes, " << left
      << " left of " << songPool.BlockSize() << "\n";
  delete song;
  songPool.ReleaseMemoryPool();
  return 0;
}
