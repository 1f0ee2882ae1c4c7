// `songtool check`: the program's own verdict on a song file, then what explains it: where a
// refused file stopped, what a loaded song cannot play, and its use of the song pool.

#include "document/Sample.h"
#include "memory/Pools.h"
#include "song/Song.h"
#include "song/SongLoader.h"
#include "tools/songtool/LoadStop.h"
#include "tools/songtool/PlayCheck.h"
#include "tools/songtool/SongTool.h"

int CheckCommand(const std::string& path, std::ostream& out, std::ostream& err) {
  CSong* song = nullptr;
  const SongRead read = ReadSongFile(path.c_str(), song, {});
  if (read.outcome != SongRead::loaded) {
    err << path << ": the program would show \"" << read.text << "\" (" << read.caption << ")\n";
    delete song;
    songPool.ReleaseMemoryPool();
    if (read.outcome == SongRead::cannotOpen) return 1;
    try {
      if (const auto stop = FindLoadStop(path)) {
        err << path << ": reading stopped at byte " << stop->offset << ", in " << stop->item
            << " (from byte " << stop->itemOffset << "): " << stop->why << "\n";
      }
    } catch (const ToolError& e) {
      err << e.what() << "\n";
    }
    return 1;
  }
  std::size_t playable = 0;
  for (std::size_t i = 0; i < song->samples.GetSize(); ++i) {
    playable += static_cast<const CSample*>(song->samples.GetAt(i))->Playable() ? 1 : 0;
  }
  out << path << ": loads; " << song->samples.GetSize() << " samples (" << playable
      << " playable)\n";
  const std::vector<std::string> warnings = PlayWarnings(*song);
  for (const std::string& warning : warnings) out << "warning: " << warning << "\n";
  out << PoolUse(*song, songPool.BlockSize() - songPool.BytesLeft(), songPool.BlockSize()) << "\n";
  delete song;
  songPool.ReleaseMemoryPool();
  return 0;
}
