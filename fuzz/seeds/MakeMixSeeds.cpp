// Writes the mix-file target's seeds with the program's own writer: performances recorded as
// the engine records them (a note on for a key pressed, a note off for a key released, the key's
// event code as the note, at the song tick), saved as mix files. fuzz/seeds/make_seeds.py runs it.
//
//     make_mix_seeds FOLDER

#include <cstdio>
#include <string>
#include <vector>

#include "document/SongShape.h"
#include "engine/Track.h"
#include "memory/Pools.h"
#include "midi/MidiEvent.h"
#include "midi/MidiStatus.h"

namespace {

struct Key {
  std::uint32_t tick;
  std::uint8_t code;
  bool down;
};

bool Save(const std::string& path, const std::vector<Key>& keys) {
  CTrack track;
  track.midiData.BeginWrite(0, 1, kDivision);
  CMidiEvent event;
  event.SetLength(3);
  event.SetData2(64);
  for (const Key& key : keys) {
    event.SetStatus(key.down ? midi::kNoteOn : midi::kNoteOff);
    event.SetData1(key.code);
    event.SetTime(key.tick);
    track.midiData.AddEvent(event);
  }
  track.midiData.EndWrite();
  return track.SaveData(path) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_mix_seeds FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  // Loop keys held and released.
  std::vector<Key> loops;
  for (std::uint8_t n = 0; n < 16; ++n) {
    loops.push_back({n * 240u, n, true});
    loops.push_back({n * 240u + 200, n, false});
  }
  // Latch, break, bank, pitch shift, then the stop key.
  const std::vector<Key> keys = {
      {0, 17, true},    {10, 3, true},     {20, 3, false},  {30, 17, false},  {480, 18, true},
      {960, 18, false}, {1000, 20, true},  {1010, 9, true}, {1400, 9, false}, {1500, 20, false},
      {1600, 19, true}, {1900, 19, false}, {2400, 22, true}};
  // Many keys at one tick, more than one pass plays back.
  std::vector<Key> chord;
  for (int i = 0; i < 60; ++i) chord.push_back({480, static_cast<std::uint8_t>(i % 16), i < 30});
  bool ok = Save(folder + "/seed-loops.mid", loops) && Save(folder + "/seed-keys.mid", keys) &&
            Save(folder + "/seed-many-at-one-tick.mid", chord);
  return ok ? 0 : 1;
}
