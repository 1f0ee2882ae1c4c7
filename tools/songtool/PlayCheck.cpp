#include "tools/songtool/PlayCheck.h"

#include <cstdio>
#include <map>
#include <set>

#include "document/Sample.h"
#include "memory/VGlobal.h"
#include "midi/MidiStatus.h"
#include "song/Song.h"

namespace {

// One track that sends notes to the synth, and the channel its notes play on.
struct NoteTrack {
  std::string name;
  CTrack& track;
  int channel;  // the channel every note is put on; -1: each note keeps its own
};

// The tracks whose notes reach the synth, with the channel rule of each: the song track
// keeps its notes' channels, a loop puts every note on its channel, the break track and a
// companion do so when their channel is overridden (a companion takes its loop's channel).
std::vector<NoteTrack> NoteTracks(CSong& song) {
  std::vector<NoteTrack> tracks;
  tracks.push_back({"song_track", song.songTrack, -1});
  CBreakTrack& brk = song.breakTrack;
  tracks.push_back({"break_track", brk, brk.chanOverride == 1 ? brk.midiChan & 0x0F : -1});
  for (int i = 0; i < kLoops; ++i) {
    CDirectionTrack& loop = song.directionTracks[i];
    const std::string name = "loops[" + std::to_string(i) + "]";
    tracks.push_back({name + " \"" + loop.name + "\"", loop, loop.midiChan & 0x0F});
    // Without a companion mode a companion is never heard.
    if (!HasCompanion(loop.companionMode)) continue;
    CTrack& companion = song.companionTracks[i];
    tracks.push_back(
        {name + ".companion", companion, companion.chanOverride == 1 ? loop.midiChan & 0x0F : -1});
  }
  return tracks;
}

// "channel 10 keys 60, 62; channel 3 key 40", at most a few keys a channel.
std::string KeyList(const std::map<int, std::set<int>>& keys) {
  constexpr std::size_t kShown = 6;
  std::string out;
  for (const auto& [channel, set] : keys) {
    if (!out.empty()) out += "; ";
    out += "channel " + std::to_string(channel) + (set.size() == 1 ? " key " : " keys ");
    std::size_t shown = 0;
    for (int key : set) {
      if (shown == kShown) {
        out += ", ...";
        break;
      }
      out += (shown++ ? ", " : "") + std::to_string(key);
    }
  }
  return out;
}

std::string SampleName(std::size_t i) {
  return "samples[" + std::to_string(i) + "]";
}

// Why a sample the song keeps is never given to the synth.
std::string Unplayable(const CSample& s, const CObArray& samples) {
  if (!s.loaded) return "its data did not load";
  if (s.channel > 15) return "its channel is above 15";
  if (s.lowKey > 127 || s.highKey > 127 || s.rootKey > 127) return "a key is above 127";
  if (s.RecordField(CSample::kRate) == 0) return "its rate is 0";
  if (s.sharedSample != CSample::kOwnData) {
    if (s.sharedSample >= samples.GetSize()) return "it shares a sample that is not there";
    const auto* owner = static_cast<const CSample*>(samples.GetAt(s.sharedSample));
    if (!owner || owner->sharedSample != CSample::kOwnData) {
      return "it shares a sample that shares another's data";
    }
  }
  return "its data length runs past its data";
}

// A song track without data, and companions that are never heard.
void TrackWarnings(CSong& song, std::vector<std::string>& warnings) {
  if (!song.songTrack.HasData()) {
    warnings.push_back(
        "song_track: no data: a performance ends as soon as it starts (Return seems to do "
        "nothing, and a render is silent)");
  }
  for (int i = 0; i < kLoops; ++i) {
    if (!HasCompanion(song.directionTracks[i].companionMode) && song.companionTracks[i].HasData()) {
      warnings.push_back("loops[" + std::to_string(i) +
                         "].companion: never heard: the loop's companion_mode is 0");
    }
  }
}

// What one pass through a track's notes found, by channel and key.
struct NoteCount {
  int notes = 0, lost = 0, zeroVelocity = 0, strayOffs = 0;
  std::map<int, std::set<int>> missing;         // keys of note-ons that find no sample
  std::map<std::pair<int, int>, int> sounding;  // note-ons not yet ended
  std::map<int, std::set<int>> stray;           // keys of note-offs that no note-on started
};

// Reads the track's notes as the synth would get them; the samples they reach go to `played`.
NoteCount CountNotes(const NoteTrack& t, const CSynth& synth, std::set<const CSample*>& played) {
  NoteCount count;
  CMemMidiFile& midi = t.track.midiData;
  std::uint32_t time;
  std::uint8_t bytes[3];
  midi.BeginRead();
  while (midi.ReadEvent(time, bytes) == CMemMidiFile::kOk) {
    if (!midi::IsNoteOn(bytes[0]) && !midi::IsNoteOff(bytes[0])) continue;
    const int channel = t.channel >= 0 ? t.channel : midi::Channel(bytes[0]);
    const int key = bytes[1];
    if (midi::IsNoteOn(bytes[0])) {
      ++count.notes;
      count.zeroVelocity += bytes[2] == 0;
      ++count.sounding[{channel, key}];
      const CSample* sample =
          key < CSynth::kKeys ? synth.sampleMap[channel * CSynth::kKeys + key] : nullptr;
      if (sample) {
        played.insert(sample);
      } else {
        ++count.lost;
        count.missing[channel].insert(key);
      }
    } else if (count.sounding[{channel, key}] > 0) {
      --count.sounding[{channel, key}];
    } else {
      ++count.strayOffs;
      count.stray[channel].insert(key);
    }
  }
  midi.BeginRead();
  return count;
}

// Notes that find no sample; in a looping track, notes that do not balance.
void NoteWarnings(const NoteTrack& t, const NoteCount& count, std::vector<std::string>& warnings) {
  if (count.lost > 0) {
    warnings.push_back(t.name + ": " + std::to_string(count.lost) + " of " +
                       std::to_string(count.notes) + " notes find no sample (" +
                       KeyList(count.missing) +
                       "): no sample has that channel with the key in its keys");
  }
  if (t.track.loops != 1) return;
  int hanging = 0;
  std::map<int, std::set<int>> open;
  for (const auto& [note, n] : count.sounding) {
    if (n <= 0) continue;
    hanging += n;
    open[note.first].insert(note.second);
  }
  if (hanging > 0) {
    warnings.push_back(
        t.name + ": loops with " + std::to_string(hanging) + " note-on" +
        (hanging == 1 ? "" : "s") + " that no note-off ends (" + KeyList(open) +
        "): they sound on into every repetition" +
        (count.zeroVelocity ? "; a note-on of velocity 0 is a note-on here, not a note-off" : ""));
  }
  if (count.strayOffs > 0) {
    warnings.push_back(t.name + ": loops with " + std::to_string(count.strayOffs) + " note-off" +
                       (count.strayOffs == 1 ? "" : "s") + " that no note-on started (" +
                       KeyList(count.stray) + ")");
  }
}

// Samples kept but never played: unplayable ones, and playable ones that no note reaches.
void SampleWarnings(CSong& song, const std::set<const CSample*>& played,
                    std::vector<std::string>& warnings) {
  const CObArray& samples = song.samples;
  for (std::size_t i = 0; i < samples.GetSize(); ++i) {
    const auto* sample = static_cast<const CSample*>(samples.GetAt(i));
    if (!sample) continue;
    if (!sample->Playable()) {
      warnings.push_back(SampleName(i) +
                         ": kept but never played: " + Unplayable(*sample, samples));
      continue;
    }
    if (played.count(sample)) continue;
    // A sample that holds the data of a played one is used all the same.
    bool shared = false;
    for (const CSample* other : played) shared |= other->sharedSample == i;
    if (shared) continue;
    bool covered = false;
    for (int key = sample->lowKey; key <= sample->highKey && !covered; ++key) {
      covered = song.synth.sampleMap[sample->channel * CSynth::kKeys + key] == sample;
    }
    warnings.push_back(SampleName(i) + ": no note plays it (channel " +
                       std::to_string(sample->channel) + ", keys " +
                       std::to_string(sample->lowKey) + ".." + std::to_string(sample->highKey) +
                       (covered ? ")" : "; later samples take all its keys)"));
  }
}

}  // namespace

std::vector<std::string> PlayWarnings(CSong& song) {
  std::vector<std::string> warnings;
  TrackWarnings(song, warnings);
  std::set<const CSample*> played;
  for (const NoteTrack& t : NoteTracks(song)) {
    if (t.track.HasData()) NoteWarnings(t, CountNotes(t, song.synth, played), warnings);
  }
  SampleWarnings(song, played, warnings);
  return warnings;
}

std::string PoolUse(const CSong& song, std::uint64_t used, std::uint64_t size) {
  auto rounded = [](std::uint64_t bytes) {
    constexpr std::uint64_t kPiece = CVGlobal::kPieceAlignment;
    return (bytes + kPiece - 1) / kPiece * kPiece;
  };
  std::uint64_t sampleBytes = 0, trackBytes = 0;
  for (std::size_t i = 0; i < song.samples.GetSize(); ++i) {
    if (const auto* s = static_cast<const CSample*>(song.samples.GetAt(i)); s && s->loaded) {
      sampleBytes += rounded(s->blockSize);
    }
  }
  auto track = [&](const CTrack& t) { trackBytes += rounded(t.midiData.Capacity()); };
  track(song.songTrack);
  track(song.breakTrack);
  track(song.demoMixTrack);
  for (int i = 0; i < kLoops; ++i) {
    track(song.directionTracks[i]);
    track(song.companionTracks[i]);
  }
  const std::uint64_t objects =
      used > sampleBytes + trackBytes ? used - sampleBytes - trackBytes : 0;
  char percent[16];
  std::snprintf(percent, sizeof percent, "%.1f",
                100.0 * static_cast<double>(used) / static_cast<double>(size));
  return "the song pool: " + std::to_string(used) + " of " + std::to_string(size) + " bytes (" +
         percent + " %): sample blocks " + std::to_string(sampleBytes) + ", track data " +
         std::to_string(trackBytes) + ", the song's objects " + std::to_string(objects) + "; " +
         std::to_string(size > used ? size - used : 0) + " left";
}
