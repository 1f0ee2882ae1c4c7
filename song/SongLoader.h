#pragma once

#include <functional>
#include <string>

class CSong;

// How reading a song file went, and what the program tells the user when it did not.
struct SongRead {
  enum Outcome { loaded, cannotOpen, poolRefused, failed };
  Outcome outcome = failed;
  std::string text;          // the message box text; empty when loaded
  std::string caption;       // its caption
  bool compactHeap = false;  // the failure was a lack of memory: ask the heap for room
};

// Reads `fileName` into a new song in the song pool (which it reserves), exactly as the
// program loads its song: `opened` runs once the file is open and before anything is read.
// On success `song` is the song. On failure the caller shows the message and then cleans up:
// deletes `song` (which may hold a partly read song) and releases the pool, except after
// `poolRefused`, where only the pool is released.
SongRead ReadSongFile(const char* fileName, CSong*& song, const std::function<void()>& opened);
