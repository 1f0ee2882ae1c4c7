#include "fuzz/MixOpenTarget.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "document/Song.h"
#include "midi/MixFile.h"
#include "platform/Services.h"
#include "platform/fake/FakeGlobalMemory.h"
#include "platform/fake/FakeMessageBoxes.h"
#include "platform/fake/FakePageLockDevice.h"

namespace {

constexpr std::uint32_t kPoolSize = 1 << 20;
// Room for about 10,000 events: a file that claims more makes the track's growth fail.
constexpr std::size_t kHeapLimit = 64 * 1024;

void Require(bool promise, const char* what) {
  if (!promise) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

}  // namespace

void FuzzMixOpen(const std::uint8_t* data, std::size_t size) {
  static platform::FakeMessageBoxes boxes;
  static platform::FakePageLockDevice device;
  static platform::FakeGlobalMemory memory;
  static platform::ScopedServices services{{&boxes, &device, &memory, nullptr}};
  memory.limit = kHeapLimit;
  boxes.shown.clear();
  device.calls.clear();

  const std::string path = "/tmp/dravik-mixfuzz-" + std::to_string(::getpid()) + ".mid";
  if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  songPool.ReserveMemoryPool(kPoolSize);
  {
    std::unique_ptr<CSong> song(new CSong);
    auto* old = new CTrack;
    const std::uint8_t note[3] = {0x90, 60, 100};
    old->midiData.BeginWrite(0, 1, 480);
    old->midiData.AddMessage(0, note);
    old->midiData.EndWrite();
    song->SetMixTrack(old, true);
    song->mixFileName = "old.mid";

    MixOpen result = MixOpen::cannotOpen;
    try {
      result = OpenMixFile(*song, path);
    } catch (...) {
      Require(false, "opening a mix raises nothing");
    }
    switch (result) {
      case MixOpen::cannotOpen:
      case MixOpen::tooManyTracks:
        Require(song->mixTrack == old && song->mixFileName == "old.mid",
                "a refused file leaves the mix as it was");
        break;
      case MixOpen::unreadable:
        Require(!song->mixTrack && song->mixFileName.empty(), "an unreadable file leaves no mix");
        break;
      case MixOpen::ok: {
        Require(song->mixTrack && song->mixTrack != old && song->mixFileName == path,
                "an opened file is the mix");
        CMemMidiFile& events = song->mixTrack->midiData;
        Require(events.Size() >= 4, "the mix has its length word");
        std::uint32_t time;
        std::uint8_t bytes[3];
        std::size_t end = 4;
        if (events.BeginRead() == CMemMidiFile::kOk) {
          while (events.ReadEvent(time, bytes) == CMemMidiFile::kOk) {
            Require(bytes[0] >= 0x80 && bytes[0] < 0xF0, "the mix holds channel messages");
            end = events.Position();
          }
        }
        Require(end == events.Size(), "the mix is whole events");
        break;
      }
    }
  }
  songPool.ReleaseMemoryPool();
  Require(memory.LiveBlocks() == 0, "the song's going frees every buffer");
  std::remove(path.c_str());
}
