// `songtool dump`: every field of a song file, as JSON or as indented text.

#include <cstdio>
#include <sstream>

#include "document/Graphic.h"
#include "document/Sample.h"
#include "song/Song.h"
#include "tools/songtool/Common.h"
#include "tools/songtool/ManifestLayout.h"
#include "tools/songtool/SongTool.h"

using Json = nlohmann::ordered_json;

namespace {

// Hashes the bytes by xoring each one into a 64-bit state and then multiplying, and returns the
// result as 16 zero-padded hex digits. A count of 0 gives the starting value in hex. Dumps use it
// to show a short fingerprint of PCM and bitmap data in place of the bytes themselves.
std::string Fnv1a(const std::uint8_t* bytes, std::size_t count) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// Builds the track's settings, then its MIDI buffer: header values, every event that reads back,
// and whatever bytes the event reader did not consume.
Json TrackJson(CTrack& track) {
  Json j;
  j["channel"] = track.midiChan;
  j["channel_override"] = track.chanOverride;
  j["loops"] = track.loops;
  j["loop_length"] = track.loopLength;
  j["velocity_offset"] = track.velocityOffset;
  j["ring_on_note_off"] = track.ringOnNoteOff;
  j["ring_on_stop"] = track.ringOnStop;
  CMemMidiFile& midi = track.midiData;
  Json data;
  data["grow_bytes"] = midi.GrowBytes();
  data["capacity"] = midi.Capacity();
  data["size"] = midi.Size();
  data["format"] = midi.GetFormat();
  data["ntrks"] = midi.GetNtrks();
  data["ppq"] = midi.GetPpq();
  // The first four bytes are read as a big-endian word, and only when there are at least four. For
  // example, 00 00 01 2C gives 300.
  if (midi.Size() >= 4) {
    const std::uint8_t* d = midi.Data();
    data["length_word"] =
        std::uint32_t{d[0]} << 24 | std::uint32_t{d[1]} << 16 | std::uint32_t{d[2]} << 8 | d[3];
  }
  Json events = Json::array();
  // end starts after the four leading bytes, or at Size when the buffer is shorter. Each event
  // that reads back moves end to the reader's position. After the loop it marks where reading
  // stopped, and the bytes after it are shown as "trailing".
  std::size_t end = std::min<std::size_t>(midi.Size(), 4);
  std::uint32_t time;
  std::uint8_t bytes[3];
  // Reading is bracketed by BeginRead calls, so the dump leaves the track the way later readers
  // expect to find it.
  midi.BeginRead();
  // Each event becomes [time, status, data1, data2]. The loop ends at the first result other than
  // kOk, whether the data has ended or a bad event was found.
  while (midi.ReadEvent(time, bytes) == CMemMidiFile::kOk) {
    events.push_back({time, bytes[0], bytes[1], bytes[2]});
    end = midi.Position();
  }
  midi.BeginRead();
  data["events"] = std::move(events);
  if (end < midi.Size()) data["trailing"] = ToHex(midi.Data() + end, midi.Size() - end);
  j["data"] = std::move(data);
  return j;
}

// The record and PCM fields come only from loaded samples, because only those have startRecord to
// read.
Json SampleJson(const CSample& s) {
  Json j;
  j["block_size"] = s.blockSize;
  j["base_rate"] = s.baseRate;
  j["shared_sample"] = s.sharedSample;
  j["channel"] = s.channel;
  j["low_key"] = s.lowKey;
  j["high_key"] = s.highKey;
  j["root_key"] = s.rootKey;
  j["key_tracking"] = s.keyTracking;
  j["reserved"] = {s.reserved4,  s.reserved6,  s.reserved7,  s.reserved10, s.reserved11,
                   s.reserved12, s.reserved13, s.reserved15, s.reserved16};
  j["reserved_text1"] = ToHex(s.reservedText1, sizeof s.reservedText1);
  j["reserved_text2"] = ToHex(s.reservedText2, sizeof s.reservedText2);
  j["playable"] = s.Playable();
  if (s.loaded) {
    j["record"] = {{"data_length", s.RecordField(CSample::kDataLength)},
                   {"rate", s.RecordField(CSample::kRate)},
                   {"volume", s.RecordField(CSample::kVolume)}};
    // The pointer fields are load-time fixups; a file holds them as 0.
    std::vector<std::uint8_t> record(s.startRecord, s.startRecord + CSample::kRecordSize);
    // With the pointer fields zeroed, record_bytes comes out the same on every load, whatever
    // addresses the load produced.
    std::fill_n(record.begin() + CSample::kDataPointer, 4, 0);
    std::fill_n(record.begin() + CSample::kRecordPointer, 4, 0);
    j["record_bytes"] = ToHex(record.data(), record.size());
    // The PCM is everything in the block after the record: blockSize minus kRecordSize bytes. It
    // is reported as a length and a hash, not dumped.
    j["pcm_bytes"] = s.blockSize - CSample::kRecordSize;
    j["pcm_fnv1a"] =
        Fnv1a(s.startRecord + CSample::kRecordSize, s.blockSize - CSample::kRecordSize);
  }
  return j;
}

// Shows the picture's placement and format, its palette, and a length and hash of its bitmap.
Json PictureJson(const std::string& slot, const CGraphic& g) {
  Json j;
  j["slot"] = slot;
  j["x"] = g.x;
  j["y"] = g.y;
  j["width"] = g.width;
  j["height"] = g.height;
  j["planes"] = g.planes;
  j["bits_per_pixel"] = g.bitsPerPixel;
  j["colours"] = g.colorCount;
  j["image_size"] = g.imageSize;
  std::string palette;
  // The palette becomes one string: each colour's red, green and blue bytes in hex, separated by
  // spaces.
  for (const platform::Rgb& c : g.palette) {
    const std::uint8_t rgb[3] = {c.red, c.green, c.blue};
    if (!palette.empty()) palette += ' ';
    palette += ToHex(rgb, 3);
  }
  j["palette"] = palette;
  j["bitmap_bytes"] = g.Bitmap().size();
  j["bitmap_fnv1a"] = Fnv1a(g.Bitmap().data(), g.Bitmap().size());
  return j;
}

// A rect becomes the array [left, top, right, bottom].
Json RectJson(const Rect& r) {
  return {r.left, r.top, r.right, r.bottom};
}

// Indented text: a key a line, lists of numbers on one line, events one a line.
void Text(const Json& value, int depth, std::ostringstream& out) {
  const std::string indent(2 * depth, ' ');
  for (auto it = value.begin(); it != value.end(); ++it) {
    // Array elements have no key, so they print as "-" lines.
    const std::string key = value.is_object() ? it.key() : "-";
    const Json& v = *it;
    // An array whose elements are all primitives, which includes an empty array, prints on one
    // line through dump().
    const bool flat = v.is_array() && std::all_of(v.begin(), v.end(),
                                                  [](const Json& e) { return e.is_primitive(); });
    if (v.is_primitive() || flat) {
      out << indent << key << (value.is_object() ? ": " : " ") << v.dump() << "\n";
    } else if (key == "events") {
      out << indent << "events: " << v.size() << "\n";
      for (const Json& e : v) {
        char line[64];
        std::snprintf(line, sizeof line, "%10u  %02X %02X %02X\n", e[0].get<unsigned>(),
                      e[1].get<unsigned>(), e[2].get<unsigned>(), e[3].get<unsigned>());
        out << indent << "  " << line;
      }
    } else {
      // Any other object or array prints its key alone on a line, with a colon only inside
      // objects, and then its contents one level deeper.
      out << indent << key << (value.is_object() ? ":" : "") << "\n";
      Text(v, depth + 1, out);
    }
  }
}

}  // namespace

// Builds the JSON in a fixed order: version, song track, break track, loops, demo mix, samples,
// effects, pictures, rects, song fields, then pool use.
Json DumpSongJson(const std::string& path) {
  LoadedSong song(path);
  Json j;
  j["version"] = CSong::kVersion;
  j["song_track"] = TrackJson(song->songTrack);
  // The break track is the common track object plus the fields only a break track has.
  Json breakTrack = TrackJson(song->breakTrack);
  breakTrack["stop_song_track"] = song->breakTrack.stopSongTrack;
  breakTrack["reserved1"] = song->breakTrack.reserved1;
  breakTrack["reserved2"] = song->breakTrack.reserved2;
  breakTrack["stop_loops"] = song->breakTrack.stopLoops;
  j["break_track"] = std::move(breakTrack);
  Json loops = Json::array();
  // Each of the kLoops entries pairs the direction track with the companion track at the same
  // index.
  for (int i = 0; i < kLoops; ++i) {
    CDirectionTrack& d = song->directionTracks[i];
    Json loop;
    loop["companion"] = TrackJson(song->companionTracks[i]);
    Json track = TrackJson(d);
    track["name"] = Latin1ToUtf8(d.name);
    track["index"] = d.loopIndex;
    track["type"] = Stored(d.trackType);
    track["reserved"] = {d.reserved1, d.reserved2};
    track["companion_mode"] = Stored(d.companionMode);
    track["skip_window"] = d.skipWindow;
    track["quantum"] = d.quantum;
    track["chord_window"] = d.chordWindow;
    track["phrase_gap"] = d.phraseGap;
    track["stop_group"] = d.stopGroup;
    loop["track"] = std::move(track);
    loops.push_back(std::move(loop));
  }
  j["loops"] = std::move(loops);
  j["demo_mix"] = TrackJson(song->demoMixTrack);
  Json samples = Json::array();
  for (std::size_t i = 0; i < song->samples.GetSize(); ++i) {
    samples.push_back(SampleJson(*static_cast<const CSample*>(song->samples.GetAt(i))));
  }
  j["samples"] = std::move(samples);
  const CMidiDelay& e = song->effectSettings;
  j["effects"] = {{"pitch_held", e.pitchHeld},
                  {"beat_window", e.beatWindow},
                  {"meter_decay", ShortestDouble(e.meterDecay)},
                  {"reserved1", e.reserved1},
                  {"voice_limit", ShortestDouble(e.voiceLimit)},
                  {"reserved2", e.reserved2},
                  {"reserved3", e.reserved3},
                  {"pitch_shift_enabled", e.pitchShiftEnabled},
                  {"pitch_shift_steps", e.pitchShiftSteps}};
  Json pictures = Json::array();
  // Slots and PictureSlotPlaces are walked in step, so the n-th slot is named by the n-th place.
  auto slots = song->skin.PictureSlots();
  for (std::size_t n = 0; n < slots.size(); ++n) {
    pictures.push_back(PictureJson(PictureSlotPlaces()[n].Name(), **slots[n]));
  }
  j["pictures"] = std::move(pictures);
  Json mix = Json::array(), command = Json::array();
  for (const Rect& r : song->skin.mixButtonRect) mix.push_back(RectJson(r));
  for (const Rect& r : song->skin.commandButtonRect) command.push_back(RectJson(r));
  j["rects"] = {{"mix_buttons", mix}, {"command_buttons", command}};
  j["song"] = {{"label1", Latin1ToUtf8(song->label1)},
               {"label2", Latin1ToUtf8(song->label2)},
               {"tempo", ShortestDouble(song->tempo)},
               {"reserved_byte", song->reservedByte},
               {"song_track_dry", song->songTrackDry},
               {"sample_format_a", song->sampleFormatA},
               {"sample_format_b", song->sampleFormatB},
               {"beats_per_bar", song->beatsPerBar},
               {"loop_bars", song->loopBars},
               {"gain_step", ShortestDouble(song->gainStep)}};
  // The pool bytes this song used are shown next to the budget they are measured against.
  j["pool_bytes"] = song.PoolBytes();
  j["pool_budget"] = kSongPoolBudget;
  return j;
}

// The text form is rendered from the same JSON, so both formats show the same fields.
std::string DumpSongText(const std::string& path) {
  std::ostringstream out;
  Text(DumpSongJson(path), 0, out);
  return out.str();
}

// Returns 0 after writing the dump, or 1 with a "songtool dump:" message on ToolError. Other
// exceptions pass through to the caller.
int DumpCommand(const std::string& song, bool json, std::ostream& out, std::ostream& err) {
  try {
    if (json) {
      out << DumpSongJson(song).dump(2) << "\n";
    } else {
      out << DumpSongText(song);
    }
    return 0;
  } catch (const ToolError& e) {
    err << "songtool dump: " << e.what() << "\n";
    return 1;
  }
}
