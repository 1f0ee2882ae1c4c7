/*
 * Reads a song file into a new song by persisting it from an archive; null with a message in
 * `error` when the file does not open, reading throws, or the song says it did not load
 * completely.
 */
#include "tools/songtool/SongFiles.h"

#include <memory>

#include "document/Song.h"
#include "document/archive/Archive.h"

CSong* ReadSongFile(std::string_view path, std::string& error) {
  CFile file;
  if (!file.Open(path, CFile::Mode::read)) {
    error = "cannot open " + std::string(path);
    return nullptr;
  }
  std::unique_ptr<CSong> song(new CSong);
  if (!song) {
    error = "the song pool has no room for a song";
    return nullptr;
  }
  try {
    CArchive archive(file, CArchive::load, 16382, &SongClasses());
    song->Persist(archive);
  } catch (const CArchiveException& e) {
    error = std::string(path) + ": " + e.what();
    return nullptr;
  } catch (const CException& e) {
    error = std::string(path) + ": " + e.what();
    return nullptr;
  }
  // Reading can finish without throwing and still leave the song unusable, so this flag is checked
  // as well.
  if (!song->loadComplete) {
    error = std::string(path) +
            ": the song is incomplete (a track or picture cannot be used, "
            "or the song pool is too small)";
    return nullptr;
  }
  // The caller owns the song from here; on each earlier return the unique_ptr deletes the partly
  // read song.
  return song.release();
}
