/*
 * Turns a file name into either a loaded song or a message for the user: it opens the file,
 * reserves the song pool, builds the song there and reads it, mapping each exception kind to its
 * own text.
 */
#include "song/SongLoader.h"

#include "archive/Exceptions.h"
#include "memory/Pools.h"
#include "song/ProgramCaption.h"
#include "song/Song.h"

namespace {

constexpr std::uint32_t kSongPoolSize = 4194304;
constexpr const char* kNotEnoughMemory =
    "Not enough memory to load this song.\nQuit other applications and try again.";

SongRead Failed(const char* text, bool compact = false) {
  return {SongRead::failed, text, kProgramCaption, compact};
}

}  // namespace

SongRead ReadSongFile(const char* fileName, CSong*& song, const std::function<void()>& opened) {
  // Null until the song exists, so the caller's cleanup has nothing to delete after an early
  // failure.
  song = nullptr;
  CFile file;
  if (!file.Open(fileName, CFile::Mode::read)) {
    return {SongRead::cannotOpen, fileName, "Can't Find File"};
  }
  if (opened) opened();
  if (!songPool.ReserveMemoryPool(kSongPoolSize)) {
    return {SongRead::poolRefused,
            "Not enough physical memory to load this song.\nQuit other applications and try "
            "again.",
            kProgramCaption};
  }
  try {
    song = new CSong;
    if (!song) throw CMemoryException();
    ReadSong(file, *song);
    // A read that stopped early without throwing is reported as a lack of memory, without asking
    // the heap to compact.
    if (!song->loadComplete) return Failed(kNotEnoughMemory);
  } catch (const CArchiveException&) {
    return Failed("Invalid Song Version Number");
  } catch (const CFileException&) {
    return Failed("There is something wrong with this file.");
  } catch (const CMemoryException&) {
    return Failed(kNotEnoughMemory, true);
  } catch (const std::exception&) {
    return Failed("An unknown problem occurred while reading this file.");
  }
  file.Close();
  return {SongRead::loaded, "", ""};
}
