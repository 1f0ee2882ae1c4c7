// The stored form of an in-memory MIDI track: its buffer header, then the track data as a
// direct block. A buffer read from a song file lives in the song pool and is never grown.

#include "archive/Archive.h"
#include "midi/MemMidiFile.h"

void CMemMidiFile::Persist(CArchive& archive) {
  if (archive.IsStoring()) {
    const auto size = static_cast<std::uint32_t>(Size());
    const auto capacity = static_cast<std::uint32_t>(Capacity());
    archive << static_cast<std::uint16_t>(GrowBytes()) << capacity << size << format_ << ntrks_
            << ppq_;
    if (capacity != 0 && size != 0) {
      archive.SyncToFile();
      archive.GetFile().Write(Data(), size);
    }
    return;
  }

  dataLoaded_ = false;
  const auto growBytes = archive.Load<std::uint16_t>();
  auto capacity = archive.Load<std::uint32_t>();
  const auto size = archive.Load<std::uint32_t>();
  archive >> format_ >> ntrks_ >> ppq_;
  Close();
  SetGrowBytes(growBytes);
  if (capacity == 0) {
    dataLoaded_ = true;  // an empty track
    return;
  }
  // A header that claims more data than room is taken at its word for the data: the buffer
  // is made large enough, so nothing is read past it.
  if (size > capacity) capacity = size;
  // The rest of the song follows a track's data, so data longer than the rest of the file is
  // damage, not a lack of memory: it is refused before the pool is asked. The buffer's room
  // beyond its data is memory only, which the pool gives or refuses: a song that holds a
  // roomy buffer near its end loads whatever the length of what follows.
  if (size > archive.RemainingBytes()) throw CArchiveException(CArchiveException::endOfFile);
  auto* buffer = static_cast<std::uint8_t*>(songPool.VAlloc(capacity));
  if (!buffer) return;  // the pool has said so; the song stops loading
  dataLoaded_ = true;
  std::uint32_t read = 0;
  if (size != 0) {
    archive.SyncToFile();
    read = static_cast<std::uint32_t>(archive.GetFile().Read(buffer, size));
  }
  // A block cut short by the end of the file keeps only what arrived; the next read of the
  // song reports the end of the file.
  AttachFixed(buffer, capacity, read);
}
