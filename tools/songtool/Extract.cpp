/*
 * Writes a loaded song out as a TOML manifest plus MIDI, WAV or raw PCM, and BMP files.
 * ExtractSongFile loads the song, creates the directory and asks Extractor::Manifest for the
 * table. Manifest creates the midi, samples and pictures subdirectories, then fills the song,
 * track, break, demo-mix, loop, sample, effect and picture entries, writing each asset file as it
 * goes. An asset goes into a readable file only when that file gives back the exact bytes;
 * otherwise it goes in as hex or a raw file. Most values equal to what a build assumes are left
 * out. Extractor shares one piece of state across calls, the map of picture files already written,
 * so equal pictures share one file.
 */
#include "document/Bitmap.h"
// `songtool extract`: a manifest and its assets from a song file, so that building the
// manifest gives the same bytes again. Values without a manifest key of their own are written
// with the keys MANIFEST.md lists for them, only when they differ from what a build assumes.

#include <toml++/toml.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <unordered_map>

#include "document/Graphic.h"
#include "document/Sample.h"
#include "song/Song.h"
#include "tools/songtool/Assets.h"
#include "tools/songtool/Common.h"
#include "tools/songtool/ManifestLayout.h"
#include "tools/songtool/SongTool.h"
#include "tools/songtool/TrackData.h"

namespace fs = std::filesystem;

namespace {

// Values 0 and 1 become false and true, and any other value stays an integer, so no stored value
// is lost. For example, 1 gives true and 2 gives 2.
void Flag(toml::table& t, const char* key, std::uint32_t value) {
  if (value <= 1) {
    t.insert_or_assign(key, value == 1);
  } else {
    t.insert_or_assign(key, static_cast<std::int64_t>(value));
  }
}

// Each value is widened to int64, the integer type the manifest's arrays are given here.
template <class T>
toml::array Numbers(const T* values, std::size_t count) {
  toml::array a;
  for (std::size_t i = 0; i < count; ++i) a.push_back(static_cast<std::int64_t>(values[i]));
  return a;
}

template <class T>
bool AllZero(const T* values, std::size_t count) {
  return std::all_of(values, values + count, [](T v) { return v == 0; });
}

// A failed open or write leaves the stream bad, and both show up as the ToolError.
void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw ToolError(path.string() + ": cannot write");
}

class Extractor {
 public:
  Extractor(CSong& song, const fs::path& dir) : song_(song), dir_(dir) {}

  toml::table Manifest() {
    // The subdirectories must exist before Track, Sample and PictureFile write into them.
    for (const char* sub : {"midi", "samples", "pictures"}) fs::create_directories(dir_ / sub);
    toml::table root;
    root.insert("song", Song());
    root.insert("song_track", Track(song_.songTrack, "song"));
    root.insert("break_track", Break());
    root.insert("demo_mix", Track(song_.demoMixTrack, "demo_mix"));
    toml::array loops;
    for (int i = 0; i < kLoops; ++i) loops.push_back(Loop(i));
    root.insert("loops", std::move(loops));
    toml::array samples;
    for (std::size_t i = 0; i < song_.samples.GetSize(); ++i) samples.push_back(Sample(i));
    // The samples key is written only when the song has at least one sample.
    if (!samples.empty()) root.insert("samples", std::move(samples));
    root.insert("effects", Effects());
    root.insert("pictures", Pictures());
    return root;
  }

 private:
  toml::table Song() {
    toml::table t;
    t.insert("label1", Latin1ToUtf8(song_.label1));
    t.insert("label2", Latin1ToUtf8(song_.label2));
    t.insert("tempo", ShortestDouble(song_.tempo));
    Flag(t, "song_track_dry", song_.songTrackDry);
    t.insert("sample_format_a", song_.sampleFormatA);
    t.insert("sample_format_b", song_.sampleFormatB);
    t.insert("sample_rate", static_cast<std::int64_t>(SampleRate()));
    t.insert("beats_per_bar", song_.beatsPerBar);
    t.insert("loop_bars", song_.loopBars);
    t.insert("gain_step", ShortestDouble(song_.gainStep));
    t.insert("reserved_byte", song_.reservedByte);
    return t;
  }

  // The song's sample rate: the first sample's that a WAV file can have.
  std::uint32_t SampleRate() const {
    // Samples are tried in order, and rates outside 1 to 1,000,000 are skipped. For example, rates
    // 0 then 44100 give 44100, and a song with no usable rate gets kDefaultSampleRate.
    for (std::size_t i = 0; i < song_.samples.GetSize(); ++i) {
      const auto* s = static_cast<const CSample*>(song_.samples.GetAt(i));
      const std::uint32_t rate = s->RecordField(CSample::kRate);
      if (rate >= 1 && rate <= 1000000) return rate;
    }
    return kDefaultSampleRate;
  }

  toml::table Track(CTrack& track, const std::string& name) {
    toml::table t;
    t.insert("channel", track.midiChan);
    Flag(t, "channel_override", track.chanOverride);
    Flag(t, "loops", track.loops);
    t.insert("loop_length", static_cast<std::int64_t>(track.loopLength));
    t.insert("velocity_offset", track.velocityOffset);
    Flag(t, "ring_on_note_off", track.ringOnNoteOff);
    Flag(t, "ring_on_stop", track.ringOnStop);

    CMemMidiFile& midi = track.midiData;
    // Data counts as present when the buffer has capacity, even when its size is 0; such a track
    // gets an empty "data" string.
    const bool hasData = midi.Capacity() > 0;
    const std::vector<std::uint8_t> data(midi.Data(), midi.Data() + (hasData ? midi.Size() : 0));
    // Only a format 0, one-track, kDivision header is tried as a MIDI file.
    const bool standardHeader =
        midi.GetFormat() == 0 && midi.GetNtrks() == 1 && midi.GetPpq() == kDivision;
    if (hasData) {
      // A MIDI file when reading it back gives the very same data; the data in hex otherwise
      // (messages a MIDI file cannot carry, times out of order, a length word of its own).
      const std::string file = "midi/" + name + ".mid";
      bool asMidi = false;
      // The MIDI route is checked by round trip: write the file, read its messages back, re-encode
      // them and compare with the original bytes. A read error counts as a mismatch. On any
      // mismatch the file is removed, so only the hex remains. More than the four leading bytes
      // are required.
      if (standardHeader && data.size() > 4 && midi.WriteMidiFile((dir_ / file).string()) == 0) {
        try {
          asMidi = EncodeTrack(ReadMidiFileMessages((dir_ / file).string())) == data;
        } catch (const ToolError&) {
        }
        if (!asMidi) fs::remove(dir_ / file);
      }
      // The read position is reset after the write and the read-back, leaving the track as the
      // dump code leaves it.
      midi.BeginRead();
      if (asMidi) {
        t.insert("midi", file);
      } else {
        t.insert("data", ToHex(data.data(), data.size()));
      }
    }
    // The header is written only when it differs from what a build assumes: 0, 1, kDivision with
    // data, and all zeros without. For example, a format 1 track gets "header" = [1, ntrks, ppq].
    const std::int16_t header[3] = {midi.GetFormat(), midi.GetNtrks(), midi.GetPpq()};
    const std::int16_t assumed[3] = {0, static_cast<std::int16_t>(hasData ? 1 : 0),
                                     static_cast<std::int16_t>(hasData ? kDivision : 0)};
    if (!std::equal(header, header + 3, assumed)) t.insert("header", Numbers(header, 3));
    // capacity is written only when it differs from the data size, and grow_bytes only when it
    // differs from the class default.
    if (hasData && midi.Capacity() != data.size()) {
      t.insert("capacity", static_cast<std::int64_t>(midi.Capacity()));
    }
    if (midi.GrowBytes() != CMemMidiFile::kGrowBytes) {
      t.insert("grow_bytes", static_cast<std::int64_t>(midi.GrowBytes()));
    }
    return t;
  }

  // The break track is the common track table plus its own fields. The reserved fields appear only
  // when non-zero.
  toml::table Break() {
    CBreakTrack& b = song_.breakTrack;
    toml::table t = Track(b, "break");
    Flag(t, "stop_song_track", b.stopSongTrack);
    if (b.reserved1) t.insert("reserved1", static_cast<std::int64_t>(b.reserved1));
    if (b.reserved2) t.insert("reserved2", b.reserved2);
    // When every stop byte is 0 or 1, they are listed as loop indices; for example, bytes
    // 0,1,0,1,0… give [1, 3]. Otherwise all kLoops bytes are written as numbers, so other values
    // survive.
    if (std::all_of(b.stopLoops, b.stopLoops + kLoops, [](std::uint8_t v) { return v <= 1; })) {
      toml::array loops;
      for (int i = 0; i < kLoops; ++i) {
        if (b.stopLoops[i]) loops.push_back(i);
      }
      t.insert("stop_loops", std::move(loops));
    } else {
      t.insert("stop_loop_bytes", Numbers(b.stopLoops, kLoops));
    }
    return t;
  }

  toml::table Loop(int i) {
    CDirectionTrack& d = song_.directionTracks[i];
    char number[12];  // room for any int, which the compiler cannot rule out
    // Two-digit numbers keep the file names in order: loop05 comes before loop12.
    std::snprintf(number, sizeof number, "%02d", i);
    toml::table t;
    t.insert("name", Latin1ToUtf8(d.name));
    // index is written only when it differs from the loop's position.
    if (d.loopIndex != i) t.insert("index", d.loopIndex);
    t.insert("type", Stored(d.trackType));
    t.insert("companion_mode", Stored(d.companionMode));
    t.insert("skip_window", static_cast<std::int64_t>(d.skipWindow));
    t.insert("quantum", static_cast<std::int64_t>(d.quantum));
    t.insert("chord_window", static_cast<std::int64_t>(d.chordWindow));
    t.insert("phrase_gap", static_cast<std::int64_t>(d.phraseGap));
    // Uses the same rule as the break track's stop loops: a list of indices when every word is 0
    // or 1, and the raw words otherwise.
    if (std::all_of(d.stopGroup, d.stopGroup + kLoops, [](std::uint16_t v) { return v <= 1; })) {
      toml::array group;
      for (int k = 0; k < kLoops; ++k) {
        if (d.stopGroup[k]) group.push_back(k);
      }
      t.insert("stop_group", std::move(group));
    } else {
      t.insert("stop_group_words", Numbers(d.stopGroup, kLoops));
    }
    if (d.reserved1 || d.reserved2) {
      const std::uint16_t reserved[2] = {d.reserved1, d.reserved2};
      t.insert("reserved", Numbers(reserved, 2));
    }
    toml::table track = Track(d, std::string("loop") + number);
    // The two track tables are inline, so each loop's track and companion sit on one line in the
    // manifest.
    track.is_inline(true);
    t.insert("track", std::move(track));
    toml::table companion =
        Track(song_.companionTracks[i], std::string("loop") + number + "_companion");
    companion.is_inline(true);
    t.insert("companion", std::move(companion));
    return t;
  }

  // Writes a sample's key mapping, its sharing, and its PCM as a file. It adds rate, length,
  // volume and reserved fields only when they differ from what a build assumes.
  toml::table Sample(std::size_t i) {
    const auto& s = *static_cast<const CSample*>(song_.samples.GetAt(i));
    const std::string name = "sample" + std::to_string(i);
    const std::size_t count = song_.samples.GetSize();
    toml::table t;
    t.insert("name", name);
    t.insert("channel", s.channel);
    t.insert("low_key", s.lowKey);
    t.insert("high_key", s.highKey);
    t.insert("root_key", s.rootKey);
    Flag(t, "key_tracking", s.keyTracking);
    // A valid index other than the sample's own is written as the other sample's name. Any other
    // value is kept as a raw number.
    const bool shares = s.sharedSample != CSample::kOwnData;
    if (shares) {
      if (s.sharedSample < count && s.sharedSample != i) {
        t.insert("shared", "sample" + std::to_string(s.sharedSample));
      } else {
        t.insert("shared", static_cast<std::int64_t>(s.sharedSample));
      }
    }

    const std::uint32_t rate = s.RecordField(CSample::kRate);
    const std::vector<std::uint8_t> pcm(s.startRecord + CSample::kRecordSize,
                                        s.startRecord + s.blockSize);
    const bool sixteenBit = song_.sampleFormatA == 1;
    // A file is written for every sample that owns its data. A sharing sample gets one only when
    // its own block still holds PCM.
    if (!shares || !pcm.empty()) {
      // A WAV file when it can hold the data exactly; the bytes themselves otherwise.
      const bool wav =
          !pcm.empty() && rate >= 1 && rate <= 1000000 && !(sixteenBit && pcm.size() % 2);
      const std::string file = "samples/" + name + (wav ? ".wav" : ".pcm");
      if (wav) {
        if (!WriteSampleWav((dir_ / file).string(), pcm, rate, sixteenBit)) {
          throw ToolError((dir_ / file).string() + ": cannot write");
        }
      } else {
        WriteFile(dir_ / file, pcm);
      }
      t.insert("file", file);
    }
    // rate appears only when it differs from the song-wide rate, and base_rate only when it
    // differs from this sample's rate.
    if (rate != SampleRate()) t.insert("rate", static_cast<std::int64_t>(rate));
    if (s.baseRate != rate) t.insert("base_rate", static_cast<std::int64_t>(s.baseRate));

    // The assumed data length is the sample's own PCM size. A sharer whose owner holds its own
    // data assumes the owner's recorded length. A sharer with an invalid index, or whose owner
    // also shares, keeps its own PCM size.
    std::uint32_t assumedLength = static_cast<std::uint32_t>(pcm.size());
    if (shares && s.sharedSample < count) {
      const auto* owner = static_cast<const CSample*>(song_.samples.GetAt(s.sharedSample));
      if (owner->sharedSample == CSample::kOwnData)
        assumedLength = owner->RecordField(CSample::kDataLength);
    }
    const std::uint32_t length = s.RecordField(CSample::kDataLength);
    if (length != assumedLength) t.insert("data_length", static_cast<std::int64_t>(length));
    const std::uint32_t volume = s.RecordField(CSample::kVolume);
    if (volume != kFullVolume) t.insert("volume", static_cast<std::int64_t>(volume));

    // The record's bytes that the tool does not make; the fields it makes are left 0.
    std::vector<std::uint8_t> extra(s.startRecord, s.startRecord + CSample::kRecordSize);
    for (std::size_t offset : {CSample::kDataPointer, CSample::kDataLength, CSample::kVolume,
                               CSample::kRate, CSample::kRecordPointer}) {
      // The zeroed fields are the ones a build fills in itself, so they carry nothing extra.
      std::fill_n(extra.begin() + static_cast<std::ptrdiff_t>(offset), 4, 0);
    }
    while (!extra.empty() && extra.back() == 0) extra.pop_back();
    // Trailing zero bytes were trimmed before this, so record_extra appears only when some byte
    // the tool does not make is non-zero.
    if (!extra.empty()) t.insert("record_extra", ToHex(extra.data(), extra.size()));

    const std::uint32_t reserved[9] = {s.reserved4,  s.reserved6,  s.reserved7,
                                       s.reserved10, s.reserved11, s.reserved12,
                                       s.reserved13, s.reserved15, s.reserved16};
    // The reserved numbers and texts are written only when some byte or value is non-zero.
    if (!AllZero(reserved, 9)) t.insert("reserved", Numbers(reserved, 9));
    if (!AllZero(s.reservedText1, sizeof s.reservedText1)) {
      t.insert("reserved_text1", ToHex(s.reservedText1, sizeof s.reservedText1));
    }
    if (!AllZero(s.reservedText2, sizeof s.reservedText2)) {
      t.insert("reserved_text2", ToHex(s.reservedText2, sizeof s.reservedText2));
    }
    return t;
  }

  toml::table Effects() {
    const CMidiDelay& e = song_.effectSettings;
    toml::table t;
    Flag(t, "pitch_shift_enabled", e.pitchShiftEnabled);
    t.insert("pitch_shift_steps", e.pitchShiftSteps);
    t.insert("voice_limit", ShortestDouble(e.voiceLimit));
    t.insert("beat_window", static_cast<std::int64_t>(e.beatWindow));
    t.insert("meter_decay", ShortestDouble(e.meterDecay));
    if (e.pitchHeld) t.insert("pitch_held", e.pitchHeld);
    // reserved1 is compared with a default-constructed CMidiDelay, not with 0.
    if (e.reserved1 != CMidiDelay().reserved1) t.insert("reserved1", e.reserved1);
    if (!AllZero(e.reserved2, 16)) t.insert("reserved2", Numbers(e.reserved2, 16));
    if (e.reserved3) t.insert("reserved3", static_cast<std::int64_t>(e.reserved3));
    return t;
  }

  // Collects all pictures into one table. Pictures with an empty section become top-level keys;
  // the rest go into arrays of tables.
  toml::table Pictures() {
    toml::table pictures;
    std::map<std::string, toml::array> arrays;
    for (const PictureArray& array : PictureArrays()) {
      toml::array tables;
      // The array tables are created first, with each section's count, so every place.index can be
      // reached before any picture is placed.
      for (int i = 0; i < array.count; ++i) tables.push_back(toml::table{});
      arrays[array.section] = std::move(tables);
    }
    auto slots = song_.skin.PictureSlots();
    const auto& places = PictureSlotPlaces();
    for (std::size_t n = 0; n < places.size(); ++n) {
      const PictureSlotPlace& place = places[n];
      const CGraphic& g = **slots[n];
      toml::table picture;
      picture.insert("file", PictureFile(place, g));
      picture.insert("x", g.x);
      picture.insert("y", g.y);
      // as_is is set for pictures with more than 8 bits per pixel.
      if (g.bitsPerPixel > 8) picture.insert("as_is", true);
      picture.is_inline(true);
      toml::table& owner =
          place.section.empty() ? pictures : *arrays[place.section][place.index].as_table();
      owner.insert(place.key, std::move(picture));
    }
    for (const PictureArray& array : PictureArrays()) {
      // Only rect-bearing arrays get rects. A section named "mix_buttons" reads mixButtonRect, and
      // any other reads commandButtonRect.
      if (!array.rect) continue;
      const Rect* rects = array.section == std::string("mix_buttons")
                              ? song_.skin.mixButtonRect
                              : song_.skin.commandButtonRect;
      for (int i = 0; i < array.count; ++i) {
        const Rect& r = rects[i];
        toml::array rect{r.left, r.top, r.right, r.bottom};
        arrays[array.section][i].as_table()->insert("rect", std::move(rect));
      }
    }
    // The array sections are inserted after the loose pictures have all been placed.
    for (auto& [section, tables] : arrays) pictures.insert(section, std::move(tables));
    return pictures;
  }

  // The picture's stored BMP file; slots that show the same picture share one file.
  std::string PictureFile(const PictureSlotPlace& place, const CGraphic& g) {
    // An empty file image means the picture cannot be written as a BMP, and extraction stops with
    // an error naming the slot.
    std::vector<std::uint8_t> bmp = bitmap::FileImage(g.Bitmap());
    if (bmp.empty()) throw ToolError("pictures." + place.Name() + ": the picture cannot be stored");
    // Keyed by the file's bytes as text: equal pictures are written once.
    std::string key(bmp.begin(), bmp.end());
    // A picture already written is reused by its file name, so only the first slot showing it
    // names the file.
    auto at = pictureFiles_.find(key);
    if (at != pictureFiles_.end()) return at->second;
    // The file name is the key alone for loose pictures, or section, index, "_" and key. An index
    // below 10 gets a leading zero: index 3 gives "<section>03_<key>".
    std::string name = place.section.empty()
                           ? place.key
                           : place.section + std::to_string(place.index) + "_" + place.key;
    if (!place.section.empty() && place.index < 10) {
      name = place.section + "0" + std::to_string(place.index) + "_" + place.key;
    }
    const std::string file = "pictures/" + name + ".bmp";
    WriteFile(dir_ / file, bmp);
    pictureFiles_.emplace(std::move(key), file);
    return file;
  }

  CSong& song_;
  fs::path dir_;
  std::unordered_map<std::string, std::string> pictureFiles_;
};

}  // namespace

// Returns the manifest's path. A directory that cannot be created becomes a ToolError carrying the
// system message.
std::string ExtractSongFile(const std::string& path, const std::string& dir) {
  LoadedSong song(path);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw ToolError(dir + ": cannot create: " + ec.message());
  const toml::table manifest = Extractor(*song, dir).Manifest();
  const std::string manifestPath = (fs::path(dir) / "song.toml").string();
  std::ofstream out(manifestPath);
  // A header comment goes first, then the manifest.
  out << "# Extracted from " << fs::path(path).filename().string()
      << "; `songtool build` of this manifest gives the same bytes.\n\n"
      << manifest << "\n";
  // Checking the stream after all writes catches both a failed open and a failed write.
  if (!out) throw ToolError(manifestPath + ": cannot write");
  return manifestPath;
}

// Prints the manifest path and returns 0. A ToolError or filesystem error is reported with a
// "songtool extract:" prefix and returns 1.
int ExtractCommand(const std::string& song, const std::string& dir, std::ostream& out,
                   std::ostream& err) {
  try {
    out << ExtractSongFile(song, dir) << "\n";
    return 0;
  } catch (const ToolError& e) {
    err << "songtool extract: " << e.what() << "\n";
    return 1;
  } catch (const fs::filesystem_error& e) {
    err << "songtool extract: " << e.what() << "\n";
    return 1;
  }
}
