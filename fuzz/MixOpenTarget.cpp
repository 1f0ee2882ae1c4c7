#include "fuzz/MixOpenTarget.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <algorithm>
#include <limits>
#include <vector>

#include "archive/MemFile.h"
#include "fuzz/SongPlayTarget.h"
#include "midi/MidiStatus.h"
#include "mix/MixFile.h"
#include "platform/Services.h"
#include "platform/fake/FakeGlobalMemory.h"
#include "platform/fake/FakeMessageBoxes.h"
#include "platform/fake/FakePageLockDevice.h"
#include "song/Song.h"
#include "tests/support/SongBuilder.h"

namespace {

constexpr std::uint32_t kPoolSize = 1 << 20;
// Room for about 10,000 events: a file that claims more makes the track's growth fail.
constexpr std::size_t kHeapLimit = 64 * 1024;

// The played mix is at most this long.
constexpr std::uint32_t kLongestPlay = 1000;

void Require(bool promise, const char* what) {
  if (!promise) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

// A complete song with samples on the loops' channels, as a song file; made once.
const std::vector<std::uint8_t>& SongFile() {
  static const std::vector<std::uint8_t> bytes = [] {
    platform::FakeGlobalMemory memory;
    platform::ScopedServices services{{.memory = &memory}};
    CGraphic::KeepBitmaps(true);
    songPool.ReserveMemoryPool(4 << 20);
    std::vector<std::uint8_t> file;
    {
      std::unique_ptr<CSong> song(new CSong);
      testing_support::BuildSong(*song);
      CMemFile out;
      WriteSong(out, *song);
      file.assign(out.Data(), out.Data() + out.Size());
    }
    songPool.ReleaseMemoryPool();
    CGraphic::KeepBitmaps(false);
    return file;
  }();
  return bytes;
}

struct Key {
  std::int16_t code, direction;
  std::uint32_t tick;
};

// The events a mix plays back: each note on presses the key of its first data byte, each note
// off releases it; other messages do nothing.
std::vector<Key> KeysOf(CMemMidiFile& events) {
  std::vector<Key> keys;
  std::uint32_t time;
  std::uint8_t bytes[3];
  if (events.BeginRead() != CMemMidiFile::kOk) return keys;
  while (events.ReadEvent(time, bytes) == CMemMidiFile::kOk) {
    if (midi::IsNoteOn(bytes[0])) keys.push_back({bytes[1], KeyDirection::kDown, time});
    if (midi::IsNoteOff(bytes[0])) keys.push_back({bytes[1], KeyDirection::kUp, time});
  }
  return keys;
}

// Plays the song's mix as the next performance does and checks that the engine handles the
// mix's keys in order, none before its tick, until the performance ends. A mix that loops
// plays what lies before its loop length and then starts again: the check covers the first
// time through.
void PlayMix(CSong& song) {
  CTrack& mix = *song.mix.Track();
  std::vector<Key> keys = KeysOf(mix.midiData);
  const bool loops = mix.loops != 0 && mix.loopLength != 0;
  if (loops) std::erase_if(keys, [&](const Key& key) { return key.tick >= mix.loopLength; });
  std::uint64_t end = keys.empty() ? 1 : std::uint64_t{keys.back().tick} * 256 / 245 + 50;
  // The song's clock counts (ms x 245) / 256 ticks: before this it has not reached the loop.
  if (loops) end = std::min(end, (std::uint64_t{mix.loopLength} * 256 - 1) / 245);
  end = std::min<std::uint64_t>(end, kLongestPlay);
  FuzzStage stage(song);
  const std::vector<FuzzPerformance::Event> handled =
      stage.Perform({}, static_cast<std::uint32_t>(end));
  auto replays = [&](std::size_t i) {
    return i < keys.size() && handled[i].code == keys[i].code &&
           handled[i].direction == keys[i].direction && handled[i].ms >= keys[i].tick;
  };
  std::size_t n = handled.size();
  // The stop key that ends a performance still running at its end is not the mix's.
  if (n > 0 && handled[n - 1].code == SongEvent::kStop &&
      handled[n - 1].direction == KeyDirection::kDown && !replays(n - 1)) {
    --n;
  }
  for (std::size_t i = 0; i < n; ++i) {
    Require(replays(i), "a mix plays back its keys in order, none before its tick");
  }
}

}  // namespace

bool FuzzMixOpen(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t>& songFile = SongFile();
  static platform::FakeMessageBoxes boxes;
  static platform::FakePageLockDevice device;
  static platform::FakeGlobalMemory memory;
  platform::ScopedServices services{{&boxes, &device, &memory, nullptr}};
  memory.limit = kHeapLimit;
  boxes.shown.clear();
  device.calls.clear();

  const std::string path = "/tmp/dravik-mixfuzz-" + std::to_string(::getpid()) + ".mid";
  if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  songPool.ReserveMemoryPool(kPoolSize);
  bool played = false;
  {
    std::unique_ptr<CSong> song(new CSong);
    auto* old = new CTrack;
    const std::uint8_t note[3] = {midi::kNoteOn, 60, 100};
    old->midiData.BeginWrite(0, 1, kDivision);
    old->midiData.AddMessage(0, note);
    old->midiData.EndWrite();
    song->mix.Set(old, true);
    song->mix.fileName = "old.mid";

    MixOpen result = MixOpen::cannotOpen;
    try {
      result = OpenMixFile(song->mix, path);
    } catch (...) {
      Require(false, "opening a mix raises nothing");
    }
    switch (result) {
      case MixOpen::cannotOpen:
      case MixOpen::tooManyTracks:
      case MixOpen::unreadable:
        Require(song->mix.Track() == old && song->mix.fileName == "old.mid",
                "a refused file leaves the mix as it was");
        break;
      case MixOpen::ok: {
        Require(song->mix.Track() && song->mix.Track() != old && song->mix.fileName == path,
                "an opened file is the mix");
        CMemMidiFile& events = song->mix.Track()->midiData;
        Require(events.Size() >= 4, "the mix has its length word");
        std::uint32_t time;
        std::uint8_t bytes[3];
        std::size_t end = 4;
        if (events.BeginRead() == CMemMidiFile::kOk) {
          while (events.ReadEvent(time, bytes) == CMemMidiFile::kOk) {
            Require(bytes[0] >= midi::kStatusBit && bytes[0] < midi::kSystem,
                    "the mix holds channel messages");
            end = events.Position();
          }
        }
        Require(end == events.Size(), "the mix is whole events");
        // The mix moves into a complete song. The heap limit was for the reader; playing takes
        // what a performance takes.
        memory.limit = std::numeric_limits<std::size_t>::max();
        std::unique_ptr<CSong> player(new CSong);
        std::vector<std::uint8_t> songBytes = songFile;
        CMemFile file;
        file.AttachFixed(songBytes.data(), songBytes.size(), songBytes.size());
        ReadSong(file, *player);
        Require(player->loadComplete, "the song the mixes play in loads");
        player->mix.Set(song->mix.Release(), true);
        PlayMix(*player);
        played = true;
        break;
      }
    }
  }
  songPool.ReleaseMemoryPool();
  Require(memory.LiveBlocks() == 0, "the song's going frees every buffer");
  std::remove(path.c_str());
  return played;
}
