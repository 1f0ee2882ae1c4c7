// `songtool build`: a song file from a manifest (tools/songtool/MANIFEST.md).

#include <toml++/toml.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "archive/Archive.h"
#include "archive/MemFile.h"
#include "document/Graphic.h"
#include "document/Sample.h"
#include "platform/ReplaceFile.h"
#include "platform/TomlNesting.h"
#include "song/Song.h"
#include "tools/songtool/Assets.h"
#include "tools/songtool/ManifestLayout.h"
#include "tools/songtool/SongTool.h"
#include "tools/songtool/ToolPool.h"
#include "tools/songtool/TrackData.h"

namespace fs = std::filesystem;

namespace {

// A pool far larger than a song may be, so that a song over the budget is still built and
// can be measured.
constexpr std::uint32_t kBuildPool = 64 << 20;
// A manifest or skin names its assets; it takes some tens of kilobytes.
constexpr std::size_t kMaxManifestBytes = 1 << 20;

// The text of a manifest or skin, refused before it is parsed when it is no regular file, is
// larger than a manifest can be, or nests deeper than the parser's stack allows.
std::string ManifestText(const std::string& path) {
  // The size is limited before the text reaches the parser.
  const std::string text = ReadFileBytes(path, kMaxManifestBytes);
  // The nesting check runs on the raw text, before toml::parse sees it.
  if (std::string error; !CheckTomlNesting(text, path, error)) throw ToolError(error);
  return text;
}

// One table of the manifest: typed reads with range checks, and an error for every key that
// was never read (a misspelt key would otherwise pass silently).
class Table {
 public:
  // A null table behaves as an empty one: every read returns its fallback, Has is false, and
  // Finish does nothing. `manifest_` is kept by reference, so the string it names must outlive the
  // Table.
  Table(const toml::table* table, std::string where, const std::string& manifest)
      : table_(table), where_(std::move(where)), manifest_(manifest) {}

  // Gives "MANIFEST: where.key: why". An empty key names the table itself, and an empty `where_`
  // is the top level. In "loops[2]", key "quantum" gives "song.toml: loops[2].quantum: ...".
  [[noreturn]] void Fail(const std::string& key, const std::string& why) const {
    std::string item = where_;
    if (!key.empty()) item += (item.empty() ? "" : ".") + key;
    throw ToolError(manifest_ + ": " + (item.empty() ? "" : item + ": ") + why);
  }

  // The key is marked as read even when it is absent, so Finish reports only keys that no reader
  // asked for.
  const toml::node* Node(const std::string& key) {
    used_.insert(key);
    return table_ ? table_->get(key) : nullptr;
  }
  // This does not mark the key as read: a key that is only tested here is still reported by Finish
  // unless something reads it.
  bool Has(const std::string& key) const { return table_ && table_->contains(key); }

  // An absent key returns the fallback without a range check, so a fallback outside low..high is
  // passed through.
  std::int64_t Int(const std::string& key, std::int64_t low, std::int64_t high,
                   std::int64_t fallback) {
    const toml::node* node = Node(key);
    if (!node) return fallback;
    if (!node->is_integer()) Fail(key, "must be a whole number");
    const std::int64_t v = node->as_integer()->get();
    if (v < low || v > high) {
      Fail(key, "must be " + std::to_string(low) + ".." + std::to_string(high) + ", not " +
                    std::to_string(v));
    }
    return v;
  }
  // A flag: true or false, or the byte a song stores for it.
  std::uint32_t Flag(const std::string& key, std::uint32_t fallback) {
    const toml::node* node = Node(key);
    if (!node) return fallback;
    if (node->is_boolean()) return node->as_boolean()->get() ? 1 : 0;
    return static_cast<std::uint32_t>(Int(key, 0, 255, fallback));
  }
  double Float(const std::string& key, double fallback) {
    const toml::node* node = Node(key);
    if (!node) return fallback;
    // A whole number is accepted where a number is wanted, so tempo = 120 reads as 120.0.
    if (node->is_integer()) return static_cast<double>(node->as_integer()->get());
    if (!node->is_floating_point()) Fail(key, "must be a number");
    return node->as_floating_point()->get();
  }
  std::string Text(const std::string& key, const std::string& fallback) {
    const toml::node* node = Node(key);
    if (!node) return fallback;
    if (!node->is_string()) Fail(key, "must be a text");
    return node->as_string()->get();
  }
  // The fallback is converted too, so it must also be Latin-1.
  std::string Latin1(const std::string& key, const std::string& fallback) {
    std::string out;
    if (!Utf8ToLatin1(Text(key, fallback), out)) Fail(key, "has characters beyond Latin-1");
    return out;
  }
  // An absent key reads as "" and gives no bytes. The limit applies after decoding: with `most` 4,
  // "0a0b0c0d" passes and ten digits fail.
  std::vector<std::uint8_t> Hex(const std::string& key, std::size_t most) {
    std::vector<std::uint8_t> bytes;
    if (!FromHex(Text(key, ""), bytes)) Fail(key, "must be hex digits, two a byte");
    if (bytes.size() > most) Fail(key, "holds more than " + std::to_string(most) + " bytes");
    return bytes;
  }
  // A list of whole numbers in low..high; `count` when not 0 is the exact length.
  std::vector<std::int64_t> Ints(const std::string& key, std::int64_t low, std::int64_t high,
                                 std::size_t count) {
    const toml::node* node = Node(key);
    std::vector<std::int64_t> values;
    if (!node) return values;
    const toml::array* array = node->as_array();
    if (!array) Fail(key, "must be a list of whole numbers");
    for (const toml::node& element : *array) {
      if (!element.is_integer()) Fail(key, "must be a list of whole numbers");
      const std::int64_t v = element.as_integer()->get();
      if (v < low || v > high) {
        Fail(key, "holds " + std::to_string(v) + "; each must be " + std::to_string(low) + ".." +
                      std::to_string(high));
      }
      values.push_back(v);
    }
    if (count && values.size() != count)
      Fail(key, "must hold " + std::to_string(count) + " numbers");
    return values;
  }
  // An absent sub-table gives a Table over null that reads every fallback; its path is this
  // table's path with the key added.
  Table Sub(const std::string& key) {
    const toml::node* node = Node(key);
    if (node && !node->is_table()) Fail(key, "must be a table");
    return Table(node ? node->as_table() : nullptr, Child(key), manifest_);
  }
  // The tables of an array of tables; at most `most`.
  std::vector<Table> Tables(const std::string& key, std::size_t most) {
    const toml::node* node = Node(key);
    std::vector<Table> tables;
    if (!node) return tables;
    const toml::array* array = node->as_array();
    if (!array) Fail(key, "must be an array of tables");
    if (array->size() > most) Fail(key, "has more than " + std::to_string(most) + " tables");
    for (std::size_t i = 0; i < array->size(); ++i) {
      const std::string item = Child(key) + "[" + std::to_string(i) + "]";
      // Thrown directly, since `item` already holds the key and the index.
      if (!(*array)[i].is_table()) throw ToolError(manifest_ + ": " + item + ": must be a table");
      tables.emplace_back((*array)[i].as_table(), item, manifest_);
    }
    return tables;
  }
  // This must be called after every read of the table. It fails on the first key found that no
  // Node call marked.
  void Finish() const {
    if (!table_) return;
    for (auto&& [key, value] : *table_) {
      if (!used_.count(std::string(key.str()))) Fail(std::string(key.str()), "unknown key");
    }
  }
  const std::string& Where() const { return where_; }
  const std::string& Manifest() const { return manifest_; }
  bool Present() const { return table_ != nullptr; }

 private:
  // The dotted path of a sub-table: "song" at the top level, "loops[1].track" below it.
  std::string Child(const std::string& key) const {
    return where_.empty() ? key : where_ + "." + key;
  }

  const toml::table* table_;
  std::string where_;
  const std::string& manifest_;
  std::set<std::string> used_;
};

// The [pictures] table of a manifest or of a skin, with its picture arrays. Where a skin
// gives the rest, an array may be given in part: as up to `count` tables, or as a table of
// tables by number (`loops.3.state1 = { ... }`).
class PictureLayer {
 public:
  // The manifest's own pictures; paths are relative to `folder`.
  PictureLayer(Table pictures, fs::path folder)
      : pictures(std::move(pictures)), folder(std::move(folder)) {
    // Arrays are indexed here, before Owner is asked for them.
    ReadArrays();
  }
  // The pictures of the skin at `path`, which `naming` names.
  PictureLayer(const fs::path& path, const Table& naming)
      : skin_(path.string()),
        root_(Parse(skin_, naming)),
        pictures(PicturesOf(root_, skin_, naming)),
        folder(path.parent_path()) {
    // Members are initialised in declaration order, skin_ then root_ then pictures, so the parse
    // is finished before PicturesOf reads root_. `pictures` then points into root_ and names skin_
    // by reference, so a layer must not move; ReadPictures holds layers through unique_ptr.
    ReadArrays();
  }

  // Whether this layer takes the pictures it does not give from a skin.
  bool HasSkin() const { return pictures.Has("skin"); }
  // The table that holds the pictures of `section`'s `index`-th element ("" for the plain
  // pictures); null when this layer has none.
  Table* Owner(const std::string& section, int index) {
    // "" is the plain pictures, which are keys of the [pictures] table itself.
    if (section.empty()) return &pictures;
    auto tables = arrays_.find(section);
    // Null when this layer gives no element for the section or index, so ReadPictures goes on to
    // the next layer.
    if (tables == arrays_.end()) return nullptr;
    auto at = tables->second.find(index);
    return at == tables->second.end() ? nullptr : &at->second;
  }
  // Said after an error in a skin's picture: which manifest took it.
  std::string Via(const std::string& manifest) const {
    // Empty for the manifest's own layer, whose errors need no suffix.
    return skin_.empty() ? "" : " (the skin of " + manifest + ")";
  }
  // Unknown keys are errors, also in pictures that a layer above overrides.
  void Finish() {
    // Every slot key, "skin", and each element's "rect" are marked as read even where a layer
    // above gave them instead. Only what no layer could use remains an unknown key.
    for (const PictureSlotPlace& place : PictureSlotPlaces()) {
      if (Table* owner = Owner(place.section, place.index)) owner->Node(place.key);
    }
    pictures.Node("skin");
    for (auto& [section, tables] : arrays_) {
      for (auto& [index, table] : tables) {
        table.Node("rect");
        table.Finish();
      }
    }
    pictures.Finish();
  }

 private:
  // A parse error reports line and column, and which manifest took the skin.
  static toml::table Parse(const std::string& path, const Table& naming) {
    try {
      return toml::parse(ManifestText(path), path);
    } catch (const toml::parse_error& e) {
      std::ostringstream where;
      where << path << ":" << e.source().begin.line << ":" << e.source().begin.column << ": "
            << e.description() << " (the skin of " << naming.Manifest() << ")";
      throw ToolError(where.str());
    }
  }
  // Fail does not return, so `node` is a table when it is used below. The error is reported at the
  // naming manifest's "skin" key.
  static Table PicturesOf(const toml::table& root, const std::string& path, const Table& naming) {
    const toml::node* node = root.get("pictures");
    if (!node || !node->is_table()) {
      naming.Fail("skin", path + ": has no [pictures] table to take as a skin");
    }
    return Table(node->as_table(), "pictures", path);
  }

  // Two forms are read. A list gives indices by position, with at most `count` elements. A table
  // by number gives `loops.3` index 3; its keys must be decimal digits in 0..count-1. "-1", "x"
  // and "3a" fail.
  void ReadArrays() {
    for (const PictureArray& array : PictureArrays()) {
      const toml::node* node = pictures.Node(array.section);
      if (!node) continue;
      const std::string item = pictures.Where() + "." + array.section;
      // The section's map is made even when only some elements are given; Owner then finds no
      // table for the rest.
      auto& tables = arrays_[array.section];
      auto add = [&](int index, const toml::node& element) {
        const std::string name = item + "[" + std::to_string(index) + "]";
        if (!element.is_table())
          throw ToolError(pictures.Manifest() + ": " + name + ": must be a table");
        tables.emplace(index, Table(element.as_table(), name, pictures.Manifest()));
      };
      if (const toml::array* list = node->as_array()) {
        if (list->size() > static_cast<std::size_t>(array.count)) {
          pictures.Fail(array.section, "has more than " + std::to_string(array.count) + " tables");
        }
        for (std::size_t i = 0; i < list->size(); ++i) add(static_cast<int>(i), (*list)[i]);
      } else if (const toml::table* byNumber = node->as_table()) {
        for (auto&& [key, element] : *byNumber) {
          const std::string number(key.str());
          int index = -1;
          const auto [end, ec] =
              std::from_chars(number.data(), number.data() + number.size(), index);
          // The whole key must parse, so trailing characters are refused as well as out-of-range
          // numbers.
          if (ec != std::errc() || end != number.data() + number.size() || index < 0 ||
              index >= array.count) {
            pictures.Fail(std::string(array.section) + "." + number,
                          "must be a number 0.." + std::to_string(array.count - 1));
          }
          add(index, element);
        }
      } else {
        pictures.Fail(array.section, "must be an array of tables, or a table of them by number");
      }
    }
  }

  std::string skin_;  // the skin's manifest; empty for the manifest's own pictures
  // The parsed skin is owned here because `pictures` points into it; it stays empty for the
  // manifest's own layer.
  toml::table root_;

 public:
  // The [pictures] table this layer reads from, and the one that names the next skin.
  Table pictures;
  // Picture files and a named skin are found relative to this folder.
  fs::path folder;

 private:
  // section → element index → table, holding only the elements this layer gives.
  std::map<std::string, std::map<int, Table>> arrays_;
};

// The [song] settings that later tables depend on. ReadSong fills them, and ReadTrack and
// ReadSamples read them.
struct SongWide {
  std::uint16_t beatsPerBar = 4;
  std::uint32_t sampleRate = kDefaultSampleRate;
  bool sixteenBit = true;
};

class Builder {
 public:
  // `manifest` is kept by reference and must outlive the Builder, which BuildBytes' parameter
  // does.
  Builder(const std::string& manifest, CSong& song)
      : manifest_(manifest), folder_(fs::path(manifest).parent_path()), song_(song) {}

  // ReadSong must come first: the loop_bars conversion, the samples' default rate and their bit
  // depth all come from what it sets. top.Finish comes last, after every top-level table has been
  // read.
  void Build(const toml::table& root) {
    Table top(&root, "", manifest_);
    Table songTable = top.Sub("song");
    ReadSong(songTable);
    {
      Table t = top.Sub("song_track");
      ReadTrack(t, song_.songTrack);
      t.Finish();
    }
    ReadBreak(top.Sub("break_track"));
    {
      Table t = top.Sub("demo_mix");
      ReadTrack(t, song_.demoMixTrack);
      t.Finish();
    }
    // Every loop gets its position as its index before the manifest is read, so loops not listed
    // still carry one; ReadLoop's "index" defaults to it.
    for (int i = 0; i < kLoops; ++i)
      song_.directionTracks[i].loopIndex = static_cast<std::uint16_t>(i);
    std::vector<Table> loops = top.Tables("loops", kLoops);
    for (std::size_t i = 0; i < loops.size(); ++i) ReadLoop(loops[i], static_cast<int>(i));
    ReadSamples(top.Tables("samples", 0xFFFE));
    ReadEffects(top.Sub("effects"));
    ReadPictures(top.Sub("pictures"));
    songTable.Finish();
    top.Finish();
  }

 private:
  // Files named in the manifest are relative to the manifest's folder, not the working folder.
  std::string Path(const std::string& file) const { return (folder_ / file).string(); }

  void ReadSong(Table& t) {
    // The song's existing values serve as fallbacks, so a key left out keeps what CSong already
    // holds.
    song_.label1 = t.Latin1("label1", song_.label1);
    song_.label2 = t.Latin1("label2", song_.label2);
    song_.tempo = static_cast<float>(t.Float("tempo", song_.tempo));
    // Written as !(tempo > 0), which refuses NaN as well as 0 and negatives.
    if (!(song_.tempo > 0)) t.Fail("tempo", "must be above 0");
    song_.baseTempo = song_.tempo;
    song_.songTrackDry = t.Flag("song_track_dry", song_.songTrackDry);
    song_.sampleFormatA = static_cast<std::uint8_t>(t.Int("sample_format_a", 0, 255, 1));
    song_.sampleFormatB = static_cast<std::uint8_t>(t.Int("sample_format_b", 0, 255, 0));
    wide_.sampleRate =
        static_cast<std::uint32_t>(t.Int("sample_rate", 1, 1000000, kDefaultSampleRate));
    song_.beatsPerBar = static_cast<std::uint16_t>(t.Int("beats_per_bar", 1, 65535, 4));
    song_.loopBars = static_cast<std::uint16_t>(t.Int("loop_bars", 0, 65535, 0));
    song_.gainStep = static_cast<float>(t.Float("gain_step", 0.0));
    song_.reservedByte = static_cast<std::uint8_t>(t.Int("reserved_byte", 0, 255, 0));
    wide_.beatsPerBar = song_.beatsPerBar;
    // Only sample_format_a = 1, the default, gives 16-bit samples; any other value gives 8-bit.
    wide_.sixteenBit = song_.sampleFormatA == 1;
  }

  void ReadTrack(Table& t, CTrack& track) {
    track.midiChan = static_cast<std::uint8_t>(t.Int("channel", 0, 15, track.midiChan));
    track.chanOverride = t.Flag("channel_override", track.chanOverride);
    track.loops = t.Flag("loops", track.loops);
    // Both keys name the same length, so giving both is refused rather than letting one win.
    if (t.Has("loop_length") && t.Has("loop_bars")) {
      t.Fail("loop_bars", "give loop_length or loop_bars, not both");
    }
    track.loopLength = static_cast<std::uint32_t>(t.Int("loop_length", 0, 0xFFFFFFFF, 0));
    if (t.Has("loop_bars")) {
      const std::int64_t bars = t.Int("loop_bars", 0, 0xFFFFFFFF, 0);
      // Bars × beats per bar × kDivision ticks a beat: 2 bars at 4 beats make 8 × kDivision ticks.
      const std::int64_t ticks = bars * wide_.beatsPerBar * kDivision;
      if (ticks > 0xFFFFFFFF) t.Fail("loop_bars", "too many ticks");
      track.loopLength = static_cast<std::uint32_t>(ticks);
    }
    track.velocityOffset =
        static_cast<std::int16_t>(t.Int("velocity_offset", -32768, 32767, track.velocityOffset));
    track.ringOnNoteOff = t.Flag("ring_on_note_off", track.ringOnNoteOff);
    track.ringOnStop = t.Flag("ring_on_stop", track.ringOnStop);

    // Each Has counts as 0 or 1, so `sources` counts how many of the three keys are given.
    const int sources = t.Has("midi") + t.Has("notes") + t.Has("data");
    if (sources > 1) t.Fail("", "give one of midi, notes and data");
    std::vector<std::uint8_t> data;
    const bool hasData = sources == 1;
    if (t.Has("midi")) {
      const std::string file = Path(t.Text("midi", ""));
      try {
        // A MIDI file's errors are reported under the "midi" key with the manifest's path.
        data = EncodeTrack(ReadMidiFileMessages(file));
      } catch (const ToolError& e) {
        t.Fail("midi", e.what());
      }
    } else if (t.Has("notes")) {
      const std::string notes = t.Text("notes", "");
      try {
        // Notes are parsed with the channel read above, so "channel" must be read before this.
        data = EncodeTrack(ParseNotation(notes, track.midiChan));
      } catch (const ToolError& e) {
        t.Fail("notes", e.what());
      }
    } else if (t.Has("data")) {
      data = t.Hex("data", 0xFFFFFFF);
    }
    // With data present: format 0, one track and kDivision ticks a quarter. Without data, all
    // three are 0.
    const std::int64_t defaultHeader[3] = {0, hasData ? 1 : 0, hasData ? kDivision : 0};
    std::vector<std::int64_t> header = t.Ints("header", -32768, 32767, 3);
    if (header.empty()) header.assign(defaultHeader, defaultHeader + 3);
    const auto capacity = static_cast<std::size_t>(
        t.Int("capacity", 0, 0xFFFFFFFF, static_cast<std::int64_t>(data.size())));
    if (capacity < data.size()) {
      t.Fail("capacity", "is smaller than the track's " + std::to_string(data.size()) + " bytes");
    }
    const auto grow =
        static_cast<std::size_t>(t.Int("grow_bytes", 0, 65535, CMemMidiFile::kGrowBytes));

    // The buffer is made exactly `capacity` bytes: every byte of it is taken from the song
    // pool when the song loads.
    CMemMidiFile& midi = track.midiData;
    midi.Close();
    if (capacity > 0) {
      // With the grow step set to the capacity, the first Write allocates one block of exactly
      // that size. With no data, writing a single zero byte is what makes the block, and Reset
      // comes after it.
      midi.SetGrowBytes(capacity);
      if (data.empty()) {
        const std::uint8_t zero = 0;
        midi.Write(&zero, 1);
        midi.Reset();
      } else {
        midi.Write(data.data(), data.size());
      }
    }
    // The manifest's grow step replaces the capacity for any growth once the song is in use.
    midi.SetGrowBytes(grow);
    midi.SetFormat(static_cast<std::int16_t>(header[0]));
    midi.SetNtrks(static_cast<std::int16_t>(header[1]));
    midi.SetPpq(static_cast<std::int16_t>(header[2]));
  }

  // Taken by value: ReadTrack reads the track keys and this method the break-only keys from the
  // same table, so one Finish at the end checks them all.
  void ReadBreak(Table t) {
    CBreakTrack& track = song_.breakTrack;
    ReadTrack(t, track);
    track.stopSongTrack = t.Flag("stop_song_track", 0);
    track.reserved1 = static_cast<std::uint32_t>(t.Int("reserved1", 0, 255, 0));
    track.reserved2 = static_cast<std::uint8_t>(t.Int("reserved2", 0, 255, 0));
    // Both keys set the same bytes, so only one may be given.
    if (t.Has("stop_loops") && t.Has("stop_loop_bytes")) {
      t.Fail("stop_loop_bytes", "give stop_loops or stop_loop_bytes, not both");
    }
    // Ints has checked the ranges; the bounds here tell the optimiser, which cannot see
    // through the vector, that nothing is written past the stored bytes.
    for (std::int64_t loop : t.Ints("stop_loops", 0, kLoops - 1, 0)) {
      if (loop >= 0 && loop < kLoops) track.stopLoops[loop] = 1;
    }
    // Exactly kLoops bytes when given, each stored as it is.
    const auto bytes = t.Ints("stop_loop_bytes", 0, 255, kLoops);
    for (std::size_t i = 0; i < bytes.size() && i < std::size(track.stopLoops); ++i)
      track.stopLoops[i] = static_cast<std::uint8_t>(bytes[i]);
    t.Finish();
  }

  // The loop's own keys are read from `t`, and its track and companion from the "track" and
  // "companion" sub-tables; each table is finished separately.
  void ReadLoop(Table& t, int n) {
    CDirectionTrack& loop = song_.directionTracks[n];
    loop.name = t.Latin1("name", loop.name);
    loop.loopIndex = static_cast<std::uint16_t>(t.Int("index", 0, 65535, n));
    // The type must lie between the two stored values shown, inclusive; plain loop is the default.
    loop.trackType = static_cast<TrackType>(t.Int("type", Stored(TrackType::kPlainLoop),
                                                  Stored(TrackType::kQuantisedOneShotPhrase),
                                                  Stored(TrackType::kPlainLoop)));
    loop.companionMode = static_cast<CompanionMode>(
        t.Int("companion_mode", Stored(CompanionMode::kNoCompanion),
              Stored(CompanionMode::kCompanionLeadInPlain), Stored(CompanionMode::kNoCompanion)));
    loop.skipWindow = static_cast<std::uint32_t>(t.Int("skip_window", 0, 0xFFFFFFFF, 240));
    loop.quantum = static_cast<std::uint32_t>(t.Int("quantum", 0, 0xFFFFFFFF, 240));
    loop.chordWindow = static_cast<std::uint32_t>(t.Int("chord_window", 0, 0xFFFFFFFF, 120));
    loop.phraseGap = static_cast<std::uint32_t>(t.Int("phrase_gap", 0, 0xFFFFFFFF, 960));
    if (t.Has("stop_group") && t.Has("stop_group_words")) {
      t.Fail("stop_group_words", "give stop_group or stop_group_words, not both");
    }
    // Each loop number listed marks that loop as in the group. stop_group_words instead gives all
    // kLoops words raw.
    for (std::int64_t other : t.Ints("stop_group", 0, kLoops - 1, 0))
      loop.stopGroup[other] = StopGroupBits::kInStopGroup;
    const auto words = t.Ints("stop_group_words", 0, 65535, kLoops);
    for (std::size_t i = 0; i < words.size(); ++i)
      loop.stopGroup[i] = static_cast<std::uint16_t>(words[i]);
    // Exactly two values, or none at all.
    const auto reserved = t.Ints("reserved", 0, 65535, 2);
    if (!reserved.empty()) {
      loop.reserved1 = static_cast<std::uint16_t>(reserved[0]);
      loop.reserved2 = static_cast<std::uint16_t>(reserved[1]);
    }
    Table track = t.Sub("track");
    ReadTrack(track, loop);
    track.Finish();
    Table companion = t.Sub("companion");
    ReadTrack(companion, song_.companionTracks[n]);
    companion.Finish();
    t.Finish();
  }

  void ReadSamples(std::vector<Table> tables) {
    // Names are collected in a first pass, so "shared" can name a sample listed later. Empty names
    // are not recorded, and a repeated name is refused.
    std::map<std::string, std::size_t> names;
    for (std::size_t i = 0; i < tables.size(); ++i) {
      const std::string name = tables[i].Text("name", "");
      if (!name.empty() && !names.emplace(name, i).second) {
        tables[i].Fail("name", "\"" + name + "\" names another sample already");
      }
    }
    struct Made {
      CSample* sample;
      std::size_t pcmBytes;
    };
    std::vector<Made> made;
    for (std::size_t i = 0; i < tables.size(); ++i) {
      Table& t = tables[i];
      // Samples are added in manifest order, so a sample's position in the song matches `i` and
      // the indices that "shared" resolves to.
      auto* sample = new CSample;
      if (!sample) t.Fail("", "the build pool has no room for the samples");
      song_.samples.Add(sample);
      sample->channel = static_cast<std::uint8_t>(t.Int("channel", 0, 15, 0));
      sample->lowKey = static_cast<std::uint8_t>(t.Int("low_key", 0, 127, 0));
      sample->highKey = static_cast<std::uint8_t>(t.Int("high_key", 0, 127, 0));
      sample->rootKey = static_cast<std::uint8_t>(t.Int("root_key", 0, 127, 0));
      if (sample->lowKey > sample->highKey) t.Fail("high_key", "is below low_key");
      sample->keyTracking = static_cast<std::uint8_t>(t.Flag("key_tracking", 0));
      if (const toml::node* shared = t.Node("shared")) {
        // A number is taken as an index as given. A name resolves to that sample's position, and a
        // sample naming itself is refused.
        if (shared->is_integer()) {
          sample->sharedSample = static_cast<std::uint16_t>(t.Int("shared", 0, 0xFFFE, 0));
        } else if (shared->is_string()) {
          const auto at = names.find(shared->as_string()->get());
          if (at == names.end())
            t.Fail("shared", "no sample is named \"" + shared->as_string()->get() + "\"");
          if (at->second == i) t.Fail("shared", "a sample cannot share its own data");
          sample->sharedSample = static_cast<std::uint16_t>(at->second);
        } else {
          t.Fail("shared", "must be a sample's name");
        }
      }
      const bool shared = sample->sharedSample != CSample::kOwnData;
      // A rate of 0 or above 1000000 passes here; the check below refuses it only for converted
      // files, since ".pcm" data is stored unchanged.
      const auto rate = static_cast<std::uint32_t>(t.Int("rate", 0, 0xFFFFFFFF, wide_.sampleRate));
      // base_rate defaults to the rate just read.
      sample->baseRate = static_cast<std::uint32_t>(t.Int("base_rate", 0, 0xFFFFFFFF, rate));
      std::vector<std::uint8_t> pcm;
      if (t.Has("file")) {
        const std::string file = t.Text("file", "");
        if ((rate < 1 || rate > 1000000) && !file.ends_with(".pcm")) {
          t.Fail("rate", "must be 1..1000000 for a sample converted from an audio file");
        }
        try {
          // Converted at the sample's own rate and the song-wide bit depth from [song].
          pcm = ReadSampleData(Path(file), rate, wide_.sixteenBit);
        } catch (const ToolError& e) {
          t.Fail("file", e.what());
        }
      } else if (!shared) {
        // A sample that shares may leave "file" out and then holds no data of its own.
        t.Fail("file", "missing: a sample needs a file or a shared sample's name");
      }
      // The record comes first: kRecordSize zero bytes with record_extra laid over its start
      // ("0102" sets the first two bytes), then the PCM bytes.
      std::vector<std::uint8_t> block(CSample::kRecordSize);
      const auto extra = t.Hex("record_extra", CSample::kRecordSize);
      std::copy(extra.begin(), extra.end(), block.begin());
      block.insert(block.end(), pcm.begin(), pcm.end());
      if (block.size() > 0xFFFFFFFF) t.Fail("file", "too long for a sample");
      sample->AdoptBlock(std::move(block));
      sample->SetRecordField(CSample::kRate, rate);
      sample->SetRecordField(CSample::kVolume, static_cast<std::uint32_t>(
                                                   t.Int("volume", 0, 0xFFFFFFFF, kFullVolume)));
      const auto reserved = t.Ints("reserved", 0, 0xFFFFFFFF, 9);
      if (!reserved.empty()) {
        sample->reserved4 = static_cast<std::uint16_t>(reserved[0]);
        sample->reserved6 = static_cast<std::uint8_t>(reserved[1]);
        sample->reserved7 = static_cast<std::uint8_t>(reserved[2]);
        sample->reserved10 = static_cast<std::uint8_t>(reserved[3]);
        sample->reserved11 = static_cast<std::uint8_t>(reserved[4]);
        sample->reserved12 = static_cast<std::uint8_t>(reserved[5]);
        sample->reserved13 = static_cast<std::uint32_t>(reserved[6]);
        sample->reserved15 = static_cast<std::uint16_t>(reserved[7]);
        sample->reserved16 = static_cast<std::uint16_t>(reserved[8]);
      }
      // A hex value shorter than the field leaves the rest of the field as it was.
      const auto text1 = t.Hex("reserved_text1", sizeof sample->reservedText1);
      std::copy(text1.begin(), text1.end(), sample->reservedText1);
      const auto text2 = t.Hex("reserved_text2", sizeof sample->reservedText2);
      std::copy(text2.begin(), text2.end(), sample->reservedText2);
      made.push_back({sample, pcm.size()});
    }
    // Data lengths: the sample's own data, or its owner's data length when it shares.
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t i = 0; i < made.size(); ++i) {
        CSample& sample = *made[i].sample;
        const bool shares = sample.sharedSample != CSample::kOwnData;
        if (shares != (pass == 1)) continue;
        std::uint32_t length = static_cast<std::uint32_t>(made[i].pcmBytes);
        // A sharer whose index is out of range, or whose target shares in turn, keeps its own PCM
        // length: 0 without a file.
        if (shares && sample.sharedSample < made.size() &&
            made[sample.sharedSample].sample->sharedSample == CSample::kOwnData) {
          length = made[sample.sharedSample].sample->RecordField(CSample::kDataLength);
        }
        // data_length overrides the derived length for owners and sharers alike.
        sample.SetRecordField(CSample::kDataLength, static_cast<std::uint32_t>(tables[i].Int(
                                                        "data_length", 0, 0xFFFFFFFF, length)));
      }
    }
    // Finish waits until here because data_length is read in the passes above.
    for (Table& t : tables) t.Finish();
  }

  void ReadEffects(Table t) {
    CMidiDelay& e = song_.effectSettings;
    // Keys left out fall back to 0 or to the effect's existing value, as each line gives.
    e.pitchShiftEnabled = static_cast<std::uint32_t>(t.Flag("pitch_shift_enabled", 0));
    e.pitchShiftSteps = static_cast<std::int16_t>(t.Int("pitch_shift_steps", -32768, 32767, 0));
    e.voiceLimit = static_cast<float>(t.Float("voice_limit", e.voiceLimit));
    e.beatWindow = static_cast<std::uint32_t>(t.Int("beat_window", 0, 0xFFFFFFFF, e.beatWindow));
    e.meterDecay = static_cast<float>(t.Float("meter_decay", e.meterDecay));
    e.pitchHeld = static_cast<std::uint16_t>(t.Int("pitch_held", 0, 65535, 0));
    e.reserved1 = static_cast<std::uint16_t>(t.Int("reserved1", 0, 65535, e.reserved1));
    // Exactly 16 words when given.
    const auto words = t.Ints("reserved2", 0, 65535, 16);
    for (std::size_t i = 0; i < words.size(); ++i)
      e.reserved2[i] = static_cast<std::uint16_t>(words[i]);
    e.reserved3 = static_cast<std::uint32_t>(t.Int("reserved3", 0, 65535, 0));
    t.Finish();
  }

  // The pictures of the manifest, and of the skins it takes them from: the first layer that
  // gives a picture (or a button's rect) wins, so the manifest overrides single pictures of
  // its skin, and a skin those of its own skin.
  void ReadPictures(Table t) {
    std::vector<std::unique_ptr<PictureLayer>> layers;
    // The manifest's own [pictures] is the first layer and so wins over every skin.
    layers.push_back(std::make_unique<PictureLayer>(std::move(t), folder_));
    // Canonical paths seen so far, starting with the manifest, so a skin that names the manifest
    // back or names an earlier skin is refused instead of looping.
    std::set<fs::path> seen = {Canonical(manifest_)};
    while (layers.back()->HasSkin()) {
      PictureLayer& above = *layers.back();
      const fs::path skin = FindSkin(above);
      if (!seen.insert(Canonical(skin.string())).second) {
        above.pictures.Fail("skin", skin.string() +
                                        ": the skins take their pictures from each "
                                        "other in a circle");
      }
      // The layer above's table names this skin, so a parse error is reported against it.
      layers.push_back(std::make_unique<PictureLayer>(skin, above.pictures));
    }

    // Slots and PictureSlotPlaces are parallel: place n fills slot n.
    auto slots = song_.skin.PictureSlots();
    const auto& places = PictureSlotPlaces();
    for (std::size_t n = 0; n < places.size(); ++n) {
      const PictureSlotPlace& place = places[n];
      PictureLayer* from = nullptr;
      Table* owner = nullptr;
      // The first layer whose element table holds the key supplies the picture. `owner` keeps the
      // table that holds it.
      for (auto& layer : layers) {
        owner = layer->Owner(place.section, place.index);
        if (owner && owner->Has(place.key)) {
          from = layer.get();
          break;
        }
      }
      if (!from) {
        throw ToolError(manifest_ + ": pictures." + place.Name() +
                        ": missing picture (the song needs all 161: give each here, or take "
                        "them from a skin with skin = \"FOLDER\" under [pictures])");
      }
      try {
        // Sub marks the key as read in the layer that gave it. File paths are relative to that
        // layer's folder, not the manifest's.
        ReadPicture(owner->Sub(place.key), from->folder, *slots[n]);
      } catch (const ToolError& e) {
        // Via adds which manifest took the skin when the picture came from one.
        throw ToolError(e.what() + from->Via(manifest_));
      }
    }
    for (const PictureArray& array : PictureArrays()) {
      if (!array.rect) continue;
      // Only arrays with rects reach here; "mix_buttons" fills the mix rects and any other such
      // array the command rects.
      Rect* rects = array.section == std::string("mix_buttons") ? song_.skin.mixButtonRect
                                                                : song_.skin.commandButtonRect;
      for (int i = 0; i < array.count; ++i) {
        Table* owner = nullptr;
        // The rect is searched for apart from the pictures, so a button's pictures and its rect
        // may come from different layers.
        for (auto& layer : layers) {
          owner = layer->Owner(array.section, i);
          if (owner && owner->Has("rect")) break;
          owner = nullptr;
        }
        if (!owner) {
          throw ToolError(manifest_ + ": pictures." + array.section + "[" + std::to_string(i) +
                          "].rect: missing: [left, top, right, bottom]");
        }
        // With count 4 and the key present, `r` holds four values or Ints has failed.
        const auto r = owner->Ints("rect", 0, 65535, 4);
        rects[i] = {static_cast<std::int32_t>(r[0]), static_cast<std::int32_t>(r[1]),
                    static_cast<std::int32_t>(r[2]), static_cast<std::int32_t>(r[3])};
      }
    }
    // Each layer is finished only after every layer has been searched, so keys overridden from
    // above are already marked.
    for (auto& layer : layers) layer->Finish();
  }

  void ReadPicture(Table picture, const fs::path& folder, CGraphic*& slot) {
    if (!picture.Has("file")) picture.Fail("file", "missing");
    const std::string file = picture.Text("file", "");
    const bool asIs = picture.Flag("as_is", 0) != 0;
    auto* graphic = new CGraphic;
    // The slot takes the graphic before its file is read.
    slot = graphic;
    graphic->x = static_cast<std::uint16_t>(picture.Int("x", 0, 65535, 0));
    graphic->y = static_cast<std::uint16_t>(picture.Int("y", 0, 65535, 0));
    // Finished before the file is read, so a misspelt key is reported before any trouble with the
    // picture.
    picture.Finish();
    std::vector<std::uint8_t> packed;
    try {
      packed = Picture((folder / file).string(), asIs);
    } catch (const ToolError& e) {
      picture.Fail("file", e.what());
    }
    // A bitmap may be read and still have a form the song cannot show; that is refused here.
    if (!graphic->MakeFromBitmap(std::move(packed))) {
      picture.Fail("file", file + " cannot be shown by the song");
    }
  }

  // The skin a layer names: a manifest, or a folder with skin.toml or else song.toml.
  static fs::path FindSkin(PictureLayer& layer) {
    const std::string text = layer.pictures.Text("skin", "");
    // Relative to the naming layer's folder and normalised, so the same skin reached by different
    // spellings compares equal.
    const fs::path path = (layer.folder / text).lexically_normal();
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      // In a folder, skin.toml is preferred over song.toml.
      for (const char* name : {"skin.toml", "song.toml"}) {
        if (fs::is_regular_file(path / name, ec)) return path / name;
      }
      layer.pictures.Fail("skin", path.string() + ": the folder has no skin.toml or song.toml");
    }
    if (!fs::is_regular_file(path, ec)) {
      layer.pictures.Fail("skin", path.string() + ": no such file or folder");
    }
    return path;
  }

  static fs::path Canonical(const std::string& path) {
    std::error_code ec;
    // weakly_canonical accepts paths whose tail does not exist; on an error the path is used as
    // given.
    const fs::path canonical = fs::weakly_canonical(path, ec);
    return ec ? fs::path(path) : canonical;
  }

  // Each picture file is read once, however many slots show it.
  std::vector<std::uint8_t> Picture(const std::string& path, bool asIs) {
    // The key is the path together with `asIs`, so one file shown both ways is read twice. The
    // caller gets a copy.
    auto key = std::make_pair(path, asIs);
    auto at = pictures_.find(key);
    if (at == pictures_.end()) at = pictures_.emplace(key, ReadPictureFile(path, asIs)).first;
    return at->second;
  }

  const std::string& manifest_;
  fs::path folder_;
  CSong& song_;
  SongWide wide_;
  // Bitmaps already read, keyed by path and as_is.
  std::map<std::pair<std::string, bool>, std::vector<std::uint8_t>> pictures_;
};

// The song built from the manifest, stored.
std::vector<std::uint8_t> BuildBytes(const std::string& manifest) {
  toml::table root;
  const std::string text = ManifestText(manifest);
  try {
    // A parse error reports line and column.
    root = toml::parse(text, manifest);
  } catch (const toml::parse_error& e) {
    std::ostringstream where;
    where << manifest << ":" << e.source().begin.line << ":" << e.source().begin.column << ": "
          << e.description();
    throw ToolError(where.str());
  }

  // The pool is far larger than the budget and lives until the song is stored.
  ToolPool pool(kBuildPool);
  CGraphic::KeepBitmaps(true);
  std::unique_ptr<CSong> song(new CSong);
  Builder(manifest, *song).Build(root);
  CMemFile file;
  try {
    WriteSong(file, *song);
  } catch (const CException& e) {
    throw ToolError(manifest + ": the song cannot be stored (" + e.what() + ")");
  }
  // The stored bytes are copied out of the memory file.
  return {file.Data(), file.Data() + file.Size()};
}

// Whether the stored song loads completely from the program's song pool.
bool LoadsInBudget(std::vector<std::uint8_t>& bytes) {
  // A pool of exactly the budget: the load either fits or throws.
  ToolPool pool(kSongPoolBudget);
  CMemFile file;
  file.AttachFixed(bytes.data(), bytes.size(), bytes.size());
  try {
    std::unique_ptr<CSong> song(LoadSong(file, "the song"));
    return true;
  } catch (const ToolError&) {
    return false;
  }
}

}  // namespace

BuildResult BuildSongFile(const BuildOptions& options) {
  std::vector<std::uint8_t> bytes = BuildBytes(options.manifest);
  BuildResult result;
  result.fileBytes = bytes.size();
  {
    // Measured in a pool with room to spare: a song over the budget shows by how much.
    ToolPool pool(static_cast<std::uint32_t>(
        std::min<std::uint64_t>(kBuildPool + 2 * std::uint64_t{bytes.size()}, 0xC0000000u)));
    CMemFile file;
    file.AttachFixed(bytes.data(), bytes.size(), bytes.size());
    std::unique_ptr<CSong> song(LoadSong(file, options.output));
    // The bytes the load took from the pool, read while the pool and the song still exist.
    result.poolBytes = pool.BytesUsed();
  }
  // The last piece of the pool need not be rounded: a song a few bytes over by the sum of
  // its rounded pieces may still just load.
  if (result.overBudget() && LoadsInBudget(bytes)) result.poolBytes = kSongPoolBudget;
  // --force writes a song over the budget; without it, nothing is written.
  if (result.overBudget() && !options.force) {
    throw ToolError(options.manifest + ": the song needs " + std::to_string(result.poolBytes) +
                    " bytes of the " + std::to_string(kSongPoolBudget) +
                    "-byte song pool: " + std::to_string(result.poolBytes - kSongPoolBudget) +
                    " bytes over (--force writes it all the same)");
  }
  // The output is written only once the song has built and been measured.
  if (!platform::ReplaceFile(options.output, bytes.data(), bytes.size())) {
    throw ToolError(options.manifest + ": the song cannot be written to " + options.output);
  }
  return result;
}

// Reports the file size and the pool use. Returns 0 on success, or 1 with the error on `err`.
int BuildCommand(const BuildOptions& options, std::ostream& out, std::ostream& err) {
  try {
    const BuildResult result = BuildSongFile(options);
    out << options.output << ": " << result.fileBytes << " bytes; loading takes "
        << result.poolBytes << " bytes of the " << kSongPoolBudget << "-byte song pool";
    if (result.overBudget()) {
      out << " (" << result.poolBytes - kSongPoolBudget << " bytes over)";
    } else {
      out << " (" << kSongPoolBudget - result.poolBytes << " left)";
    }
    out << "\n";
    return 0;
  } catch (const ToolError& e) {
    err << "songtool build: " << e.what() << "\n";
    return 1;
  }
}
