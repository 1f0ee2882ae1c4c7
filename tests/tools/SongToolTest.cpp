// songtool build, dump and extract: songs built from manifests and their assets, the
// extract-build round trip byte for byte, the errors, and the JSON dump.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <stb_image_write.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "archive/Archive.h"
#include "document/Graphic.h"
#include "document/Sample.h"
#include "song/Song.h"
#include "tests/support/Bitmaps.h"
#include "tests/support/SongBuilder.h"
#include "tests/support/SongPoolFixture.h"
#include "tools/songtool/LoadStop.h"
#include "tools/songtool/ManifestLayout.h"
#include "tools/songtool/SongTool.h"
#include "tools/songtool/TrackData.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Reads the whole file as raw bytes, opened in binary so nothing is translated. A file that cannot
// be opened gives an empty vector. The round-trip and load-stop tests compare and cut files
// through this.
Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the parent folders first, so a test can write straight into art/, midi/ or a skin folder
// that does not exist yet. The bytes are written unchanged in binary mode.
void WriteAll(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The temporary stream is closed at the end of this statement, so the file is complete before any
// build reads it. Parent folders are created as in WriteAll.
void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// The track's messages as (time, status, data1, data2).
std::vector<std::vector<std::uint32_t>> Messages(CMemMidiFile& midi) {
  // BeginRead starts reading from the first event. Events are read until ReadEvent returns
  // anything but kOk. Each event becomes four numbers so that a whole track can be compared with a
  // brace list.
  std::vector<std::vector<std::uint32_t>> out;
  std::uint32_t time;
  std::uint8_t b[3];
  midi.BeginRead();
  while (midi.ReadEvent(time, b) == CMemMidiFile::kOk) out.push_back({time, b[0], b[1], b[2]});
  return out;
}

TEST(NotationTest, NotesBecomeNoteOnsAndOffsInTimeOrder) {
  // Keys by number and name, default velocity and length, a repeated key whose note-off
  // comes before the next note-on of the same tick, a note of length 0 that ends after it
  // starts.
  const auto messages = ParseNotation("0:C4 240:61:90:240\n 480:F#3:1:0,480:Bb-1", 2);
  // Traced on channel 2: C4 is key 60 with velocity 100 and length 240, so its 0x82 off falls at
  // 240. Key 61 ends at 480 and its off comes before the two note-ons at 480. F#3 is 54 with
  // velocity 1 and length 0, so its off sits at 480 after both ons. Bb-1 is 10 and ends at 720.
  // Every note-off has velocity 64.
  const std::vector<std::vector<std::uint32_t>> expected = {
      {0, 0x92, 60, 100}, {240, 0x82, 60, 64},  {240, 0x92, 61, 90}, {480, 0x82, 61, 64},
      {480, 0x92, 54, 1}, {480, 0x92, 10, 100}, {480, 0x82, 54, 64}, {720, 0x82, 10, 64}};
  ASSERT_EQ(messages.size(), expected.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ((std::vector<std::uint32_t>{messages[i].time, messages[i].bytes[0],
                                          messages[i].bytes[1], messages[i].bytes[2]}),
              expected[i])
        << i;
  }
  EXPECT_EQ(ParseKey("G9"), 127);  // the highest name; G#9 would be 128
  EXPECT_EQ(ParseKey("C-1"), 0);
}

// Each bad note must throw a ToolError whose message holds the given fragment. A note that is
// accepted counts as a failure. The cases mark the edges: keys 128 and G#9 lie past 127,
// velocities 0 and 128 lie outside 1..127, and a fifth field is not allowed.
TEST(NotationTest, BadNotesAreNamedWithTheReason) {
  const struct {
    const char* text;
    const char* says;
  } cases[] = {
      {"0:C4 480", "\"480\": expected TICK:KEY"},
      {"x:C4", "the tick"},
      {"-5:C4", "the tick"},
      {"0:H2", "the key"},
      {"0:128", "the key"},
      {"0:G#9", "the key"},
      {"0:C4:0", "the velocity"},
      {"0:C4:128", "the velocity"},
      {"0:C4:100:-1", "the length"},
      {"0:C4:100:10:5", "expected TICK:KEY"},
      {"268435455:C4", "beyond tick"},
  };
  for (const auto& c : cases) {
    try {
      // The channel does not matter here, because every case must fail before any message is made.
      ParseNotation(c.text, 0);
      ADD_FAILURE() << c.text << " was accepted";
    } catch (const ToolError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
          << c.text << ": " << e.what();
    }
  }
}

// Each test gets its own temporary folder, named by process id and test name, so parallel runs and
// different tests never share files. `result` holds what the latest Build returned.
class SongToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("dravik-songtool-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run that stopped before TearDown.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // A stereo 16-bit WAV at 44.1 kHz: left and right differ, so mixing to mono shows.
  void WriteWav(const fs::path& path, int frames) {
    // Zeroed first, because sf_open in write mode takes rate, channel count and format from these
    // fields.
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // An ASSERT in a void helper returns only from WriteWav. The calling test goes on running.
    ASSERT_NE(file, nullptr);
    // Frames are interleaved: left at 2*i and right at 2*i+1, so 2*frames shorts are needed.
    std::vector<short> data(2 * frames);
    for (int i = 0; i < frames; ++i) {
      // The left channel is a sine of amplitude 8000 and the right is half of it. A mono mix
      // therefore peaks near 6000, which BuildsEveryPartOfTheManifest checks.
      data[2 * i] = static_cast<short>(8000 * std::sin(i * 0.05));
      data[2 * i + 1] = static_cast<short>(data[2 * i] / 2);
    }
    sf_writef_short(file, data.data(), frames);
    sf_close(file);
  }

  // The assets every manifest of these tests uses: a palette BMP for most slots, a PNG of
  // three colours, a true-colour PNG of many colours, a 24-bit BMP, a WAV and a MIDI file.
  void WriteAssets() {
    // The six colours are all used by (x+y)%6 on the 5x3 picture. A kept palette must therefore
    // equal `colours` exactly.
    colours = testbitmaps::DistinctColours(6);
    WriteAll(dir / "art/slot.bmp",
             testbitmaps::BmpFile(testbitmaps::PackedBitmap(
                 5, 3, 8, colours, [](int x, int y) { return (x + y) % 6; })));
    // 3 colours, 4x2, RGB.
    const std::uint8_t few[] = {255, 0, 0,   0, 255, 0, 0, 0, 255, 255, 0, 0,
                                0,   0, 255, 0, 255, 0, 0, 0, 255, 0,   0, 255};
    // The stride of 12 is 4 pixels times 3 bytes.
    ASSERT_NE(stbi_write_png((dir / "art/few.png").c_str(), 4, 2, 3, few, 12), 0);
    // Red follows the column, green the row and blue i%7. This gives far more than 16 colours, so
    // the build has to reduce the picture to a palette of at most 256.
    std::vector<std::uint8_t> many(64 * 64 * 3);
    for (int i = 0; i < 64 * 64; ++i) {
      many[3 * i] = static_cast<std::uint8_t>(i % 64 * 4);
      many[3 * i + 1] = static_cast<std::uint8_t>(i / 64 * 4);
      many[3 * i + 2] = static_cast<std::uint8_t>(i % 7 * 30);
    }
    ASSERT_NE(stbi_write_png((dir / "art/many.png").c_str(), 64, 64, 3, many.data(), 64 * 3), 0);
    // Only the top-left pixel differs, so the picture has two colours: 0x102030 first, then
    // 0x405060.
    WriteAll(dir / "art/true.bmp",
             testbitmaps::BmpFile(testbitmaps::PackedBitmap(3, 2, 24, {}, [](int x, int y) {
               return x == 0 && y == 0 ? 0x102030u : 0x405060u;
             })));
    fs::create_directories(dir / "samples");
    // 4410 frames at 44.1 kHz, which is one tenth of a second.
    WriteWav(dir / "samples/tone.wav", 4410);
    // Format 1, 96 ticks a quarter note: a tempo track with a meta event, then two tracks.
    const Bytes midi = {'M',  'T', 'h',  'd',  0,    0,    0,    6,    0,   1,    0,    3,
                        0,    96,  'M',  'T',  'r',  'k',  0,    0,    0,   11,   0,    0xFF,
                        0x51, 3,   7,    0xA1, 0x20, 0,    0xFF, 0x2F, 0,   'M',  'T',  'r',
                        'k',  0,   0,    0,    12,   0,    0x91, 40,   100, 96,   0x81, 40,
                        0,    0,   0xFF, 0x2F, 0,    'M',  'T',  'r',  'k', 0,    0,    0,
                        11,   48,  0xC1, 5,    24,   0x91, 43,   90,   0,   0xFF, 0x2F, 0};
    // BuildsEveryPartOfTheManifest checks the merged, rescaled result of this file.
    WriteAll(dir / "midi/bass.mid", midi);
  }

  // The [pictures] part: `skip` leaves one slot out.
  static std::string PicturesText(const std::string& skip = "") {
    // Writes one line per top-level picture slot, then one [[pictures.<section>]] block per array
    // element. `skip` drops the entry whose full name matches.
    std::ostringstream out;
    out << "[pictures]\n";
    auto entry = [&](const std::string& name, const std::string& key, const char* file, int k) {
      if (name == skip) return;
      // Each picture gets x = k and y = 2k, so a picture's position shows which place it came
      // from.
      out << key << " = { file = \"art/" << file << "\", x = " << k << ", y = " << 2 * k << " }\n";
    };
    const auto& places = PictureSlotPlaces();
    int k = 0;
    // Top-level slots are given by their key. main, alternate and overlay get the PNGs and the
    // 24-bit BMP so that each kind of conversion is exercised.
    for (const auto& place : places) {
      if (place.section.empty()) {
        const char* file = place.key == "main"        ? "many.png"
                           : place.key == "alternate" ? "few.png"
                           : place.key == "overlay"   ? "true.bmp"
                                                      : "slot.bmp";
        entry(place.Name(), place.key, file, k);
      }
      // k advances for every place, including places inside arrays, so x is the place's index in
      // PictureSlotPlaces. alternate is at index 1, so it gets x 1 and y 2.
      ++k;
    }
    // Array pictures are numbered again from 200, counting keys in order across every element of
    // every array.
    k = 0;
    for (const auto& array : PictureArrays()) {
      for (int i = 0; i < array.count; ++i) {
        out << "[[pictures." << array.section << "]]\n";
        for (const auto& key : array.keys) {
          const std::string name =
              std::string(array.section) + "[" + std::to_string(i) + "]." + key;
          entry(name, key, "slot.bmp", 200 + k++);
        }
        // The element index is the rect's first value, so each rectangle can be told apart in the
        // checks below.
        if (array.rect) out << "rect = [" << i << ", 1, 20, 30]\n";
      }
    }
    return out.str();
  }

  // The manifest touches every table. `extra` is inserted at the end of [song], and `skip` leaves
  // one picture out. [pictures] must stay last, because WithPictures cuts the text there.
  static std::string ManifestText(const std::string& extra = "", const std::string& skip = "") {
    std::string text = R"(
[song]
label1 = "Démo"
tempo = 100.5
song_track_dry = true
sample_format_a = 1
sample_format_b = 1
sample_rate = 22050
beats_per_bar = 3
gain_step = 0.02
)" + extra + R"(
[song_track]
notes = "0:C2 480:C2:90:120"
channel = 9
loop_bars = 2

[break_track]
midi = "midi/bass.mid"
stop_song_track = true
stop_loops = [0, 5]

[[loops]]
name = "bass"
type = 5
companion_mode = 4
stop_group = [1, 2]
track = { midi = "midi/bass.mid", channel = 1, loop_length = 1920 }
companion = { notes = "0:C3" }

[[loops]]
name = "keys"

[[samples]]
name = "tone"
file = "samples/tone.wav"
channel = 1
low_key = 36
high_key = 60
root_key = 48
key_tracking = true

[[samples]]
name = "echo"
shared = "tone"
channel = 2

[effects]
pitch_shift_enabled = true
pitch_shift_steps = -12
meter_decay = 0.99
)";
    return text + PicturesText(skip);
  }

  std::string Build(const std::string& manifest, bool force = false) {
    // Every build writes the same song.toml and out.sng, so each call overwrites the previous one.
    // A failing build throws ToolError.
    WriteText(dir / "song.toml", manifest);
    BuildOptions options;
    options.manifest = (dir / "song.toml").string();
    options.output = (dir / "out.sng").string();
    options.force = force;
    // `result` is set only when the build returns. It keeps the earlier value if the build throws.
    result = BuildSongFile(options);
    return options.output;
  }

  // The message of the ToolError that building `manifest` throws.
  std::string BuildError(const std::string& manifest, bool force = false) {
    // Returns "no error" when the build succeeds. Any fragment a test looks for is then missing
    // from the message, and the test fails.
    try {
      Build(manifest, force);
    } catch (const ToolError& e) {
      return e.what();
    }
    return "no error";
  }

  // A skin folder: skin.toml with the pictures of ManifestText, and its art beside it.
  void WriteSkin(const fs::path& folder) {
    fs::create_directories(folder);
    // The art is copied beside the skin, because the skin's "art/..." paths are read from the
    // skin's own folder.
    fs::copy(dir / "art", folder / "art", fs::copy_options::recursive);
    WriteText(folder / "skin.toml", PicturesText());
  }

  // ManifestText with `pictures` for its [pictures] table.
  static std::string WithPictures(const std::string& pictures) {
    const std::string text = ManifestText();
    // Everything from [pictures] onward is replaced. This works only because PicturesText is
    // appended last.
    return text.substr(0, text.find("[pictures]")) + "[pictures]\n" + pictures;
  }

  fs::path dir;
  std::vector<platform::Rgb> colours;
  BuildResult result;
};

TEST_F(SongToolTest, BuildsEveryPartOfTheManifest) {
  WriteAssets();
  const std::string song = Build(ManifestText());
  // `result.poolBytes` is the song pool size the build counted for this song.
  EXPECT_LT(result.poolBytes, kSongPoolBudget);
  LoadedSong s(song);

  EXPECT_EQ(s->label1, "D\xE9mo");  // Latin-1 in the song
  // label2 has no key in the manifest, so it keeps the default "unnamed".
  EXPECT_EQ(s->label2, "unnamed");
  EXPECT_FLOAT_EQ(s->tempo, 100.5f);
  EXPECT_EQ(s->songTrackDry, 1u);
  EXPECT_EQ(s->sampleFormatB, 1);
  EXPECT_EQ(s->beatsPerBar, 3);
  EXPECT_FLOAT_EQ(s->gainStep, 0.02f);

  // Notation on the track's channel; loop bars in bars of the song's beats.
  EXPECT_EQ(
      Messages(s->songTrack.midiData),
      (std::vector<std::vector<std::uint32_t>>{
          {0, 0x99, 36, 100}, {240, 0x89, 36, 64}, {480, 0x99, 36, 90}, {600, 0x89, 36, 64}}));
  // 2 bars times 3 beats per bar times 480 ticks per beat gives 2880.
  EXPECT_EQ(s->songTrack.loopLength, 2u * 3 * 480);
  // The stored track has no spare capacity beyond its events.
  EXPECT_EQ(s->songTrack.midiData.Capacity(), s->songTrack.midiData.Size());
  EXPECT_EQ(s->songTrack.midiData.GetPpq(), 480);

  // The MIDI file's tracks merged in time order, meta events dropped, 96 ticks made 480.
  const std::vector<std::vector<std::uint32_t>> bass = {
      {0, 0x91, 40, 100}, {240, 0xC1, 5, 0}, {360, 0x91, 43, 90}, {480, 0x81, 40, 0}};
  EXPECT_EQ(Messages(s->breakTrack.midiData), bass);
  EXPECT_EQ(s->breakTrack.stopSongTrack, 1u);
  // stop_loops [0, 5] becomes 16 flags, with 1 at indices 0 and 5.
  EXPECT_EQ(std::vector<int>(s->breakTrack.stopLoops, s->breakTrack.stopLoops + 16),
            (std::vector<int>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  const CDirectionTrack& loop = s->directionTracks[0];
  EXPECT_EQ(loop.name, "bass");
  // type 5 and companion_mode 4 from the manifest map to these values.
  EXPECT_EQ(loop.trackType, TrackType::kPhraseLoop);
  EXPECT_EQ(loop.companionMode, CompanionMode::kCompanionLeadIn);
  // Only the indices listed in stop_group are marked. Index 3 stays 0.
  EXPECT_EQ(loop.stopGroup[1], StopGroupBits::kInStopGroup);
  EXPECT_EQ(loop.stopGroup[2], StopGroupBits::kInStopGroup);
  EXPECT_EQ(loop.stopGroup[3], 0);
  EXPECT_EQ(loop.midiChan, 1);
  EXPECT_EQ(loop.loopLength, 1920u);
  // The companion's single note "0:C3" gives a note-on and its note-off.
  EXPECT_EQ(Messages(s->companionTracks[0].midiData).size(), 2u);
  EXPECT_EQ(s->directionTracks[1].name, "keys");
  EXPECT_FALSE(s->directionTracks[1].HasData());
  // Loops the manifest does not name are still present and take the default name. Each loop's
  // loopIndex equals its slot.
  EXPECT_EQ(s->directionTracks[2].name, "unnamed");
  EXPECT_EQ(s->directionTracks[7].loopIndex, 7);

  // 4410 frames at 44.1 kHz are about 2205 at 22.05 kHz, 16-bit mono; left and right mixed.
  ASSERT_EQ(s->samples.GetSize(), 2u);
  auto* tone = static_cast<CSample*>(s->samples.GetAt(0));
  auto* echo = static_cast<CSample*>(s->samples.GetAt(1));
  // The length is in bytes: 16-bit mono is 2 bytes per frame, so 2205 frames come to about 4410.
  // The margin of 8 allows for the resampler's ends.
  const std::uint32_t length = tone->RecordField(CSample::kDataLength);
  EXPECT_NEAR(length, 2 * 2205, 8);
  EXPECT_EQ(length % 2, 0u);
  // The block holds the record followed by the sample data.
  EXPECT_EQ(tone->blockSize, CSample::kRecordSize + length);
  EXPECT_EQ(tone->RecordField(CSample::kRate), 22050u);
  EXPECT_EQ(tone->baseRate, 22050u);
  EXPECT_EQ(tone->RecordField(CSample::kVolume), kFullVolume);
  EXPECT_EQ(tone->channel, 1);
  EXPECT_EQ(tone->rootKey, 48);
  EXPECT_EQ(tone->keyTracking, 1);
  std::int16_t peak = 0;
  // Each 16-bit value is copied out with memcpy, so no unaligned pointer into the data is
  // dereferenced.
  for (std::uint32_t i = 0; i < length / 2; ++i) {
    std::int16_t v;
    std::memcpy(&v, tone->GetDataPointer() + 2 * i, 2);
    peak = std::max<std::int16_t>(peak, v);
  }
  EXPECT_NEAR(peak, 6000, 150);  // the mean of 8000 and 4000
  // shared = "tone" becomes index 0. echo's block is only its record: it has no data of its own,
  // yet it reports tone's length and points at tone's data.
  EXPECT_EQ(echo->sharedSample, 0);
  EXPECT_EQ(echo->blockSize, CSample::kRecordSize);
  EXPECT_EQ(echo->RecordField(CSample::kDataLength), length);
  EXPECT_TRUE(echo->Playable());
  EXPECT_EQ(echo->GetDataPointer(), tone->GetDataPointer());

  EXPECT_EQ(s->effectSettings.pitchShiftEnabled, 1u);
  EXPECT_EQ(s->effectSettings.pitchShiftSteps, -12);
  EXPECT_FLOAT_EQ(s->effectSettings.meterDecay, 0.99f);
  // voiceLimit is not set in the manifest, so this is its default.
  EXPECT_FLOAT_EQ(s->effectSettings.voiceLimit, 32.0f);

  // Pictures: positions, a palette BMP kept as it is, the few-colour PNG's colours exactly,
  // the true-colour ones reduced to a palette.
  const CSongSkin& ui = s->skin;
  const CGraphic& few = *ui.screens[SongScreen::kAlternateScreen];
  // alternate is place 1 in PicturesText, so it is at (1, 2).
  EXPECT_EQ(few.x, 1);
  EXPECT_EQ(few.y, 2);
  EXPECT_EQ(few.bitsPerPixel, 8);
  // The three colours of few.png are kept as exactly three palette entries.
  EXPECT_EQ(few.palette, (std::vector<platform::Rgb>{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}));
  const CGraphic& many = *ui.screens[SongScreen::kMainScreen];
  EXPECT_EQ(many.width, 64);
  EXPECT_EQ(many.bitsPerPixel, 8);
  EXPECT_GT(many.palette.size(), 16u);
  EXPECT_LE(many.palette.size(), 256u);
  const CGraphic& trueBmp = *ui.screens[SongScreen::kOverlayScreen];
  EXPECT_EQ(trueBmp.bitsPerPixel, 8);
  EXPECT_EQ(trueBmp.palette, (std::vector<platform::Rgb>{{0x10, 0x20, 0x30}, {0x40, 0x50, 0x60}}));
  // latch_off uses slot.bmp, whose palette is kept as written.
  const CGraphic& slot = *ui.latchOffPicture;
  EXPECT_EQ(slot.palette, colours);
  EXPECT_EQ(slot.width, 5);
  // The arrays are counted from 200. The formula counts 3 elements of 5 keys before this one, and
  // then 1 key within it.
  EXPECT_EQ(ui.loopLitPicture[3]->x, 200 + 3 * 5 + 1);
  // y is twice x. The x counts every key of the earlier arrays (16x5, 20x2, 6x2), then 7 elements
  // of 2 keys, then 1.
  EXPECT_EQ(ui.commandButtonUp[7]->y, 2 * (200 + 16 * 5 + 20 * 2 + 6 * 2 + 7 * 2 + 1));
  // The first rect value is the element index, 4 here, as PicturesText writes it.
  EXPECT_EQ(ui.mixButtonRect[4], (Rect{4, 1, 20, 30}));
  EXPECT_EQ(ui.commandButtonRect[7], (Rect{7, 1, 20, 30}));
}

TEST_F(SongToolTest, ExtractThenBuildGivesTheSameBytes) {
  // A song made in code with every value away from its default, and a manifest-built one.
  const fs::path coded = dir / "coded.sng";
  {
    // Fake platform services are installed for the pool reservation and for writing the song.
    platform::FakeMessageBoxes boxes;
    platform::FakePageLockDevice device;
    platform::ScopedServices services{{&boxes, &device, nullptr, nullptr}};
    // 4 << 20 is 4194304 bytes, the same figure the budget messages give.
    ASSERT_EQ(songPool.ReserveMemoryPool(4 << 20), 1);
    {
      std::unique_ptr<CSong> song(new CSong);
      testing_support::BuildSong(*song, 882);
      // Values without a manifest key of their own.
      song->breakTrack.reserved1 = 3;
      song->breakTrack.reserved2 = 4;
      song->directionTracks[2].reserved2 = 9;
      song->directionTracks[3].loopIndex = 12;
      song->directionTracks[4].stopGroup[0] = 7;
      song->effectSettings.reserved2[5] = 11;
      song->effectSettings.pitchHeld = 1;
      auto* sample = static_cast<CSample*>(song->samples.GetAt(1));
      sample->reserved13 = 0xDEADBEEF;
      sample->reservedText2[79] = 'x';
      sample->baseRate = 11025;
      // Data no MIDI file carries: a system message and times that go backwards.
      CMemMidiFile& odd = song->companionTracks[5].midiData;
      odd.BeginWrite(1, 2, 96);
      const std::uint8_t sys[3] = {0xF8, 1, 2}, note[3] = {0x90, 0x80, 1};
      odd.AddMessage(50, sys);
      odd.AddMessage(10, note);
      odd.EndWrite();
      // A closed track with its own ppq, so that an empty track also has to round-trip.
      song->demoMixTrack.midiData.Close();
      song->demoMixTrack.midiData.SetPpq(7);
      CFile file;
      ASSERT_TRUE(file.Open(coded.string(), CFile::Mode::create));
      WriteSong(file, *song);
    }
    ASSERT_EQ(songPool.ReleaseMemoryPool(), 1);
  }
  WriteAssets();
  const fs::path built = Build(ManifestText());

  // Each song is extracted to its own folder, built again into again.sng and compared with its
  // source byte for byte.
  for (const fs::path& original : {coded, built}) {
    SCOPED_TRACE(original.string());
    const fs::path out = dir / ("x-" + original.stem().string());
    const std::string manifest = ExtractSongFile(original.string(), out.string());
    // The fields are, in order: manifest, output, force.
    BuildOptions options{manifest, (dir / "again.sng").string(), false};
    BuildSongFile(options);
    EXPECT_EQ(ReadAll(options.output), ReadAll(original));
  }
  // The coded song's plain tracks went out as MIDI files, the odd one as data.
  const std::string manifest = [&] {
    std::ifstream in(dir / "x-coded/song.toml");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  // The plain loop track becomes a MIDI file. The odd companion track of loop 5 does not, and the
  // sample becomes a WAV.
  EXPECT_TRUE(fs::exists(dir / "x-coded/midi/loop00.mid"));
  EXPECT_FALSE(fs::exists(dir / "x-coded/midi/loop05_companion.mid"));
  EXPECT_TRUE(fs::exists(dir / "x-coded/samples/sample0.wav"));
  EXPECT_NE(manifest.find("reserved_text2"), std::string::npos);
}

TEST_F(SongToolTest, ErrorsNameTheManifestTheItemAndTheFile) {
  WriteAssets();
  const std::string good = ManifestText();
  // `from` must occur in the manifest. Only its first occurrence is replaced.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  WriteAll(dir / "junk.bin", Bytes(64, 7));
  // Files that never end or are too large for a song: refused before they are read.
  fs::create_symlink("/dev/zero", dir / "zero.pcm");
  ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
  WriteAll(dir / "large.pcm", Bytes(0, 0));
  fs::resize_file(dir / "large.pcm", kSongPoolBudget + 1);
  {
    // 5.2 million stereo frames at 44.1 kHz (sparse): 5.2 MB at the song's 22,050 Hz.
    const std::uint32_t data = 5200000u * 4;
    Bytes wav = {'R', 'I', 'F', 'F', 0,  0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
                 ' ', 16,  0,   0,   0,  1, 0,   2,   0,   0x44, 0xAC, 0,   0,   0x10, 0xB1,
                 2,   0,   4,   0,   16, 0, 'd', 'a', 't', 'a',  0,    0,   0,   0};
    // Writes the RIFF size (data + 36) and the data chunk size, little-endian, into the header's
    // two size fields.
    for (int i = 0; i < 4; ++i) {
      wav[4 + i] = static_cast<std::uint8_t>((data + 36) >> (8 * i));
      wav[40 + i] = static_cast<std::uint8_t>(data >> (8 * i));
    }
    WriteAll(dir / "long.wav", wav);
    // Resizing makes the file as long as its header says without writing the data.
    fs::resize_file(dir / "long.wav", 44 + data);
  }
  // The skins below set up one error each: an empty folder, two skins that name each other, a skin
  // without its art, a song.toml with no pictures, broken TOML, and a misspelt key.
  fs::create_directories(dir / "skins/empty");
  WriteText(dir / "skins/a/skin.toml", "[pictures]\nskin = \"../b\"\n");
  WriteText(dir / "skins/b/skin.toml", "[pictures]\nskin = \"../a\"\n");
  WriteText(dir / "skins/broken/skin.toml", PicturesText());  // its art is not there
  WriteText(dir / "skins/bare/song.toml", "[song]\ntempo = 90\n");
  WriteText(dir / "skins/bad/skin.toml", "[pictures\n");
  WriteSkin(dir / "skins/typo");
  {
    std::string text = PicturesText();
    // 21 is the length of the matched rect line. Its first match lies in mix_buttons[0], which the
    // expected item names.
    text.replace(text.find("rect = [0, 1, 20, 30]"), 21, "rect = [0, 1, 20, 30]\nrekt = 1");
    WriteText(dir / "skins/typo/skin.toml", text);
  }

  // Errors about an asset: the manifest that names it, the item, the file, and why.
  const struct {
    std::string manifest;  // the one that names the item
    std::string text;
    std::string item;
    std::string file;
    std::string why;
  } cases[] = {
      {"song.toml", replace("samples/tone.wav", "samples/gone.wav"), "samples[0].file",
       "samples/gone.wav", "no such file"},
      {"song.toml", replace("samples/tone.wav", "junk.bin"), "samples[0].file", "junk.bin",
       "cannot read as audio"},
      {"song.toml", replace("samples/tone.wav", "zero.pcm"), "samples[0].file", "zero.pcm",
       "not a regular file"},
      {"song.toml", replace("samples/tone.wav", "pipe.wav"), "samples[0].file", "pipe.wav",
       "not a regular file"},
      {"song.toml", replace("samples/tone.wav", "large.pcm"), "samples[0].file", "large.pcm",
       "larger than 4194304 bytes"},
      {"song.toml", replace("samples/tone.wav", "long.wav"), "samples[0].file", "long.wav",
       "5200000 frames at 44100 Hz make more sample data than the song pool holds"},
      {"song.toml", replace("art/few.png", "zero.pcm"), "pictures.alternate.file", "zero.pcm",
       "not a regular file"},
      {"song.toml", replace("midi/bass.mid\"\nstop", "midi/none.mid\"\nstop"), "break_track.midi",
       "midi/none.mid", "no such file"},
      {"song.toml", replace("midi/bass.mid\", channel = 1", "junk.bin\", channel = 1"),
       "loops[0].track.midi", "junk.bin", "not a Standard MIDI File"},
      {"song.toml", replace("art/few.png", "art/none.png"), "pictures.alternate.file",
       "art/none.png", "no such file"},
      {"song.toml", replace("art/few.png", "junk.bin"), "pictures.alternate.file", "junk.bin",
       "cannot read as a picture"},
      {"song.toml", WithPictures("skin = \"skins/nowhere\"\n"), "pictures.skin", "skins/nowhere",
       "no such file or folder"},
      {"song.toml", WithPictures("skin = \"skins/empty\"\n"), "pictures.skin", "skins/empty",
       "has no skin.toml or song.toml"},
      {"song.toml", WithPictures("skin = \"skins/bare\"\n"), "pictures.skin",
       "skins/bare/song.toml", "has no [pictures] table"},
      {"skins/b/skin.toml", WithPictures("skin = \"skins/a\"\n"), "pictures.skin", "a/skin.toml",
       "in a circle"},
      {"skins/broken/skin.toml", WithPictures("skin = \"skins/broken\"\n"), "pictures.main.file",
       "skins/broken/art/many.png", "no such file (the skin of " + (dir / "song.toml").string()},
      {"skins/bad/skin.toml", WithPictures("skin = \"skins/bad\"\n"), "",
       "skins/bad/skin.toml:", "the skin of"},
      {"skins/typo/skin.toml", WithPictures("skin = \"skins/typo\"\n"),
       "pictures.mix_buttons[0].rekt", "skins/typo/skin.toml", "unknown key"},
  };
  for (const auto& c : cases) {
    const std::string message = BuildError(c.text);
    // rfind(named, 0) == 0 means the message begins with the manifest that names the item. For a
    // skin this is the skin's own file, not song.toml.
    const std::string named = (dir / c.manifest).string();
    EXPECT_EQ(message.rfind(named, 0), 0u) << message << "\nexpected first: " << named;
    // When the item is empty, as in the broken-TOML case, only ": " is looked for.
    for (const std::string& part : {c.item + ": ", c.file, c.why}) {
      EXPECT_NE(message.find(part), std::string::npos) << message << "\nexpected: " << part;
    }
  }

  // Errors in the manifest itself: the manifest and the item.
  std::string deep = "a";
  for (int i = 0; i < 100; ++i) deep += ".a";
  const struct {
    std::string text;
    std::vector<std::string> says;
  } own[] = {
      {replace("0:C2 480:C2:90:120", "0:C2 480:X2"), {"song_track.notes", "\"480:X2\"", "the key"}},
      {ManifestText("", "loops[3].state1"), {"pictures.loops[3].state1: missing picture"}},
      {ManifestText("", "latch_off"), {"pictures.latch_off: missing picture", "skin = "}},
      {replace("stop_song_track", "stop_songtrack"), {"break_track.stop_songtrack: unknown key"}},
      {replace("channel = 9", "channel = 16"), {"song_track.channel: must be 0..15"}},
      {replace("shared = \"tone\"", "shared = \"tones\""), {"samples[1].shared", "\"tones\""}},
      {replace("[song]", "[song"), {"song.toml:2:"}},
      {"\n[" + deep + "]\n" + good, {"song.toml:2: nested deeper than 64 levels"}},
  };
  for (const auto& c : own) {
    const std::string message = BuildError(c.text);
    // Every error in the manifest itself names song.toml first.
    EXPECT_EQ(message.rfind((dir / "song.toml").string(), 0), 0u) << message;
    for (const std::string& part : c.says) {
      EXPECT_NE(message.find(part), std::string::npos) << message << "\nexpected: " << part;
    }
  }
  // No build in this test succeeds, so a failed build must never leave an output file behind.
  EXPECT_FALSE(fs::exists(dir / "out.sng"));
}

// A misspelt key is an error in every table of the manifest: a setting the tool passed over
// would silently keep its default.
TEST_F(SongToolTest, AnUnknownKeyIsRefusedInEveryTable) {
  WriteAssets();
  const std::string good = ManifestText();
  const struct {
    // Each `after` text occurs first inside the table it stands for.
    std::string after;  // the key goes in right after this text
    std::string item;
  } cases[] = {
      {"[song]\n", "song.misspelt"},
      {"[song_track]\n", "song_track.misspelt"},
      {"[break_track]\n", "break_track.misspelt"},
      {"[[loops]]\n", "loops[0].misspelt"},
      {"channel = 1, ", "loops[0].track.misspelt"},
      {"companion = { ", "loops[0].companion.misspelt"},
      {"[[samples]]\n", "samples[0].misspelt"},
      {"[effects]\n", "effects.misspelt"},
      {"[pictures]\n", "pictures.misspelt"},
      {"main = { ", "pictures.main.misspelt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    std::string text = good;
    const std::size_t at = text.find(c.after);
    ASSERT_NE(at, std::string::npos);
    // Texts that end in a space open an inline table, where keys are separated by commas. The
    // other texts get the key on a line of its own.
    const bool inline_table = c.after.back() == ' ';
    text.insert(at + c.after.size(), inline_table ? "misspelt = 1, " : "misspelt = 1\n");
    const std::string message = BuildError(text);
    EXPECT_NE(message.find(c.item + ": unknown key"), std::string::npos) << message;
  }
}

TEST_F(SongToolTest, SkinsGiveThePicturesAManifestLeavesOut) {
  WriteAssets();
  // The manifest with all its pictures serves as the reference dump.
  const nlohmann::ordered_json whole = DumpSongJson(Build(ManifestText()));
  WriteSkin(dir / "skins/plain");
  // A song's whole manifest serves as a skin too: its other tables are not read.
  fs::create_directories(dir / "other");
  fs::copy(dir / "art", dir / "other/art", fs::copy_options::recursive);
  // A string tempo would be an error if [song] were read, so a successful build shows that only
  // [pictures] is taken from it.
  WriteText(dir / "other/song.toml", "[song]\ntempo = \"not read\"\n" + PicturesText());

  // A skin can be named by its folder, by its skin.toml, or by a folder that holds a song.toml.
  for (const char* skin : {"skins/plain", "skins/plain/skin.toml", "other"}) {
    SCOPED_TRACE(skin);
    const auto json = DumpSongJson(Build(WithPictures("skin = \"" + std::string(skin) + "\"\n")));
    EXPECT_EQ(json["pictures"], whole["pictures"]);
    EXPECT_EQ(json["rects"], whole["rects"]);
  }

  // A skin over a skin, each layer overriding single pictures and rectangles, by name, by an
  // array given in part, or by number.
  WriteText(dir / "skins/outer/skin.toml",
            "[pictures]\nskin = \"../plain\"\n"
            "alternate = { file = \"../plain/art/many.png\", x = 3 }\n"
            "[[pictures.mix_buttons]]\n"
            "[[pictures.mix_buttons]]\nup = { file = \"../plain/art/few.png\" }\n");
  const auto json =
      DumpSongJson(Build(WithPictures("skin = \"skins/outer\"\n"
                                      "main = { file = \"art/few.png\", x = 9 }\n"
                                      "loops.3.state1 = { file = \"art/few.png\" }\n"
                                      "command_buttons.7.rect = [5, 6, 7, 8]\n")));
  const auto& places = PictureSlotPlaces();
  for (std::size_t n = 0; n < places.size(); ++n) {
    const std::string name = places[n].Name();
    const auto& picture = json["pictures"][n];
    if (name == "main" || name == "loops[3].state1" || name == "mix_buttons[1].up") {
      EXPECT_EQ(picture["palette"], "ff0000 00ff00 0000ff") << name;
    } else if (name == "alternate") {
      // alternate now comes from many.png, so its palette matches the reference main, which also
      // uses many.png.
      EXPECT_EQ(picture["palette"], whole["pictures"][0]["palette"]);  // many.png, as main
      EXPECT_EQ(picture["x"], 3);
    } else {
      EXPECT_EQ(picture, whole["pictures"][n]) << name;
    }
  }
  EXPECT_EQ(json["pictures"][0]["x"], 9);
  EXPECT_EQ(json["pictures"][0]["y"], 0);
  EXPECT_EQ(json["rects"]["command_buttons"][7], (nlohmann::json{5, 6, 7, 8}));
  // Only command_buttons[7] changed. The neighbouring rect and the partly given mix_buttons keep
  // the skin's rectangles.
  EXPECT_EQ(json["rects"]["command_buttons"][6], whole["rects"]["command_buttons"][6]);
  EXPECT_EQ(json["rects"]["mix_buttons"], whole["rects"]["mix_buttons"]);
}

TEST_F(SongToolTest, SongsOverThePoolBudgetAreRefusedUnlessForced) {
  WriteAssets();
  // A sample of raw data that is not converted: each of its bytes is a pool byte.
  auto withBig = [&](std::size_t bytes) {
    WriteAll(dir / "samples/big.pcm", Bytes(bytes, 0x80));
    return ManifestText() + "\n[[samples]]\nname = \"big\"\nfile = \"samples/big.pcm\"\n";
  };
  const std::size_t base = 20;  // 320 pool bytes with its record
  Build(withBig(base));
  const std::uint64_t small = result.poolBytes;
  ASSERT_LT(small, kSongPoolBudget);

  // Exactly the budget fits.
  Build(withBig(base + (kSongPoolBudget - small)));
  EXPECT_EQ(result.poolBytes, kSongPoolBudget);

  // Removed so that the next check shows a refused build writes nothing.
  fs::remove(dir / "out.sng");
  // 112 bytes past the budget: 4194304 + 112 = 4194416, as the message gives.
  const std::size_t over = base + (kSongPoolBudget - small) + 112;
  const std::string message = BuildError(withBig(over));
  EXPECT_NE(message.find("4194416 bytes of the 4194304-byte song pool: 112 bytes over"),
            std::string::npos)
      << message;
  EXPECT_FALSE(fs::exists(dir / "out.sng"));

  // force writes the song anyway, and a load measures the same overrun that the build counted.
  const std::string song = Build(withBig(over), true);
  EXPECT_EQ(result.poolBytes, kSongPoolBudget + 112);
  EXPECT_EQ(MeasureSongLoad(song), kSongPoolBudget + 112);
}

TEST_F(SongToolTest, DumpNamesEveryFieldAsJsonAndText) {
  WriteAssets();
  const std::string song = Build(ManifestText());
  std::ostringstream out, err;
  // `true` asks for JSON. A return of 0 means the dump succeeded.
  ASSERT_EQ(DumpCommand(song, true, out, err), 0) << err.str();
  const auto json = nlohmann::json::parse(out.str());
  EXPECT_EQ(json["song"]["label1"], "Démo");
  EXPECT_EQ(json["song"]["tempo"], 100.5);
  EXPECT_EQ(json["song"]["gain_step"], 0.02);
  EXPECT_EQ(json["song_track"]["channel"], 9);
  // An event is [time, status, data1, data2], here the song track's third event.
  EXPECT_EQ(json["song_track"]["data"]["events"][2], (nlohmann::json{480, 0x99, 36, 90}));
  EXPECT_EQ(json["break_track"]["stop_loops"][5], 1);
  EXPECT_EQ(json["loops"].size(), 16u);
  EXPECT_EQ(json["loops"][0]["track"]["name"], "bass");
  EXPECT_EQ(json["loops"][0]["companion"]["data"]["events"].size(), 2u);
  EXPECT_EQ(json["samples"][1]["shared_sample"], 0);
  EXPECT_EQ(json["samples"][0]["record"]["rate"], 22050);
  EXPECT_EQ(json["effects"]["pitch_shift_steps"], -12);
  // One entry per picture slot, with arrays spread out.
  EXPECT_EQ(json["pictures"].size(), 161u);
  EXPECT_EQ(json["pictures"][1]["slot"], "alternate");
  EXPECT_EQ(json["pictures"][1]["palette"], "ff0000 00ff00 0000ff");
  EXPECT_EQ(json["rects"]["command_buttons"][7], (nlohmann::json{7, 1, 20, 30}));
  EXPECT_EQ(json["pool_bytes"], result.poolBytes);

  // Key order is file order, and the same on every dump.
  std::ostringstream again;
  DumpCommand(song, true, again, err);
  EXPECT_EQ(again.str(), out.str());
  // Tables appear in the order in which the song file holds them.
  EXPECT_LT(out.str().find("\"song_track\""), out.str().find("\"break_track\""));

  const std::string text = DumpSongText(song);
  EXPECT_NE(text.find("  tempo: 100.5\n"), std::string::npos);
  // The text dump right-aligns the tick and prints the bytes in hex: 0x99, 36 = 0x24 and 90 =
  // 0x5A.
  EXPECT_NE(text.find("         480  99 24 5A\n"), std::string::npos) << text.substr(0, 2000);

  std::ostringstream none;
  // A file that cannot be opened returns 1 and is named on `err`.
  EXPECT_EQ(DumpCommand((dir / "missing.sng").string(), false, none, err), 1);
  EXPECT_NE(err.str().find("missing.sng: cannot open"), std::string::npos);
}

TEST_F(SongToolTest, CheckSaysWhatTheProgramWouldSay) {
  WriteAssets();
  const std::string song = Build(ManifestText());
  std::ostringstream out, err;
  ASSERT_EQ(CheckCommand(song, out, err), 0) << err.str();
  EXPECT_NE(out.str().find(": loads; "), std::string::npos) << out.str();
  // The pool line reports the same count the build gave.
  EXPECT_NE(out.str().find("the song pool: " + std::to_string(result.poolBytes) + " of 4194304"),
            std::string::npos)
      << out.str();

  std::ostringstream missingOut, missingErr;
  // A missing file fails with the program's own message. No "reading stopped" explanation follows,
  // because nothing was read.
  EXPECT_EQ(CheckCommand(song + ".none", missingOut, missingErr), 1);
  EXPECT_NE(missingErr.str().find("(Can't Find File)"), std::string::npos);
  EXPECT_EQ(missingErr.str().find("reading stopped"), std::string::npos);
}

TEST_F(SongToolTest, CheckSaysWhereARefusedSongStopped) {
  WriteAssets();
  // A sample of raw data that the song pool cannot hold.
  WriteAll(dir / "samples/big.pcm", Bytes(kSongPoolBudget, 0x80));
  const std::string song =
      Build(ManifestText() + "\n[[samples]]\nname = \"big\"\nfile = \"samples/big.pcm\"\n", true);
  // Read now, because the next Build overwrites out.sng.
  const Bytes big = ReadAll(song);
  const std::string whole = Build(ManifestText());
  const Bytes bytes = ReadAll(whole);
  // Where the first sample's data lies in the file.
  std::size_t data;
  {
    LoadedSong loaded(whole);
    const auto* tone = static_cast<const CSample*>(loaded->samples.GetAt(0));
    const Bytes head(tone->GetDataPointer(), tone->GetDataPointer() + 32);
    data = static_cast<std::size_t>(
        std::search(bytes.begin(), bytes.end(), head.begin(), head.end()) - bytes.begin());
    ASSERT_LT(data, bytes.size());
  }
  Bytes otherVersion = bytes;
  // Only the first byte is changed. The expected message says the version is not 9.
  otherVersion[0] = 8;

  const struct {
    Bytes file;
    std::string says;  // the program's message
    std::string stop;  // where the explanation says it stopped
    std::string why;
  } cases[] = {
      {otherVersion, "Invalid Song Version Number",
       "stopped at byte 2, in the version number (from byte 0)", "it is not 9"},
      {Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(data) + 100),
       "Invalid Song Version Number", ", in samples[0] (from byte ",
       "the file ends inside it, or a length in it runs past the file's end"},
      // The last value, a float, begins 4 bytes before the end.
      {Bytes(bytes.begin(), bytes.end() - 3), "Invalid Song Version Number",
       "stopped at byte " + std::to_string(bytes.size() - 4) + ", in song (tempo", "the file ends"},
      {big, "Not enough memory", ", in samples[2] (from byte ", "the song pool has no room for it"},
  };
  // Each broken file must fail the check. Its error output names the program's message, where
  // reading stopped, and why.
  for (const auto& c : cases) {
    WriteAll(dir / "cut.sng", c.file);
    std::ostringstream out, err;
    EXPECT_EQ(CheckCommand((dir / "cut.sng").string(), out, err), 1);
    for (const std::string& part : {c.says, c.stop, c.why}) {
      EXPECT_NE(err.str().find(part), std::string::npos) << err.str() << "\nexpected: " << part;
    }
  }
  // The whole song reads to its end.
  EXPECT_FALSE(FindLoadStop(whole).has_value());
}

TEST_F(SongToolTest, CheckWarnsOfWhatLoadsButCannotPlay) {
  WriteAssets();
  WriteSkin(dir / "skins/plain");
  const std::string playable = R"(
[song_track]
channel = 9
notes = "0:C2 480:C2"

[[loops]]
name = "bass"
track = { channel = 1, loop_bars = 1, notes = "0:C3 480:E3" }

[[samples]]
name = "kick"
file = "samples/tone.wav"
channel = 9
low_key = 36
high_key = 36

[[samples]]
name = "bass"
file = "samples/tone.wav"
channel = 1
low_key = 36
high_key = 72
root_key = 48
key_tracking = true

[pictures]
skin = "skins/plain"
)";
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string text = playable;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  WriteAll(dir / "samples/raw.pcm", Bytes(100, 0));
  // A note-on and its note-off, key 48 on channel 0.
  const std::string kBreakNotes = "00000009 009030648360803040";
  const struct {
    std::string manifest;
    std::string warning;    // empty: none
    // count is the total number of warning lines expected, not only the named one.
    std::size_t count = 1;  // the warnings in all: one fault may leave a sample unplayed
  } cases[] = {
      {playable, "", 0},
      {replace("notes = \"0:C2 480:C2\"", ""), "song_track: no data: a performance ends", 2},
      {replace("480:E3", "480:C7"),
       "loops[0] \"bass\": 1 of 2 notes find no sample (channel 1 key 96)"},
      // A note-on, then a note-on of velocity 0.
      {replace("notes = \"0:C3 480:E3\"", "data = \"00000009 00913064 8170913000\""),
       "loops[0] \"bass\": loops with 2 note-ons that no note-off ends (channel 1 key 48): they "
       "sound on into every repetition; a note-on of velocity 0 is a note-on here"},
      {replace("notes = \"0:C3 480:E3\"", "data = \"00000004 00813040\""),
       "loops[0] \"bass\": loops with 1 note-off that no note-on started (channel 1 key 48)", 2},
      {playable + "[[samples]]\nfile = \"samples/tone.wav\"\nchannel = 7\nlow_key = 10\n"
                  "high_key = 10\n",
       "samples[2]: no note plays it (channel 7, keys 10..10)"},
      {playable + "[[samples]]\nfile = \"samples/tone.wav\"\nchannel = 9\nlow_key = 30\n"
                  "high_key = 40\n",
       "samples[0]: no note plays it (channel 9, keys 36..36; later samples take all its keys)"},
      {replace("480:E3\" }", "480:E3\" }\ncompanion = { notes = \"0:C3\" }"),
       "loops[0].companion: never heard: the loop's companion_mode is 0"},
      {playable + "[[samples]]\nfile = \"samples/raw.pcm\"\nrate = 0\n",
       "samples[2]: kept but never played: its rate is 0"},
      // The break track's notes, on channel 0 in its data, go to its channel when it overrides
      // theirs (where a sample waits) and keep their own when it does not.
      {replace("[[loops]]",
               "[break_track]\nchannel = 1\ndata = \"" + kBreakNotes + "\"\n\n[[loops]]"),
       "", 0},
      {replace("[[loops]]", "[break_track]\nchannel = 1\nchannel_override = false\ndata = \"" +
                                kBreakNotes + "\"\n\n[[loops]]"),
       "break_track: 1 of 1 notes find no sample (channel 0 key 48)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warning);
    const std::string song = Build(c.manifest);
    std::ostringstream out, err;
    // Warnings never fail the check: each case must still return 0.
    ASSERT_EQ(CheckCommand(song, out, err), 0) << err.str();
    const std::string text = out.str();
    if (!c.warning.empty()) {
      EXPECT_NE(text.find("\nwarning: " + c.warning), std::string::npos) << text;
    }
    std::size_t count = 0;
    // Counts every "\nwarning: " line. The search resumes one character past each match.
    for (auto at = text.find("\nwarning: "); at != std::string::npos;
         at = text.find("\nwarning: ", at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, c.count) << text;
  }
}

TEST_F(SongToolTest, MixShowsAMixFileAsTheProgramOpensIt) {
  const fs::path corpus = fs::path(DRAVIK_SOURCE_DIR) / "fuzz" / "corpus" / "midi";
  std::ostringstream out, err;
  // A one-track file opens and returns 0, with a summary line for the file.
  ASSERT_EQ(MixCommand((corpus / "mido-format1-one-track.mid").string(), out, err), 0) << err.str();
  EXPECT_NE(out.str().find(": format 1, 1 track(s), division 480; 4 events; loops every 2019840 "
                           "ticks\n"),
            std::string::npos)
      << out.str();
  // An event line: the tick right-aligned, then the bytes in hex.
  EXPECT_NE(out.str().find("\n     20000  D9 1E 00\n"), std::string::npos) << out.str();

  const struct {
    const char* file;
    const char* says;
  } refused[] = {
      {"mido-format1-two-tracks.mid",
       "\"More than 1 track in MIDI file.\" (Dravik95 Demo Version 2.10)"},
      {"cut-inside-a-note.mid", "\"Error parsing Midi File\" (Dravik95 Demo Version 2.10)"},
      {"none.mid", "none.mid\" (Can't Open File)"},
      // Files that are no MIDI file at all: a manifest and a sound.
      {"../../../songs/demo/song.toml", "\"Error parsing Midi File\""},
      {"../../../songs/demo/samples/bell.wav", "\"Error parsing Midi File\""},
  };
  // Each file is refused with a return of 1, and its error output carries the program's message.
  for (const auto& r : refused) {
    std::ostringstream refusedOut, refusedErr;
    EXPECT_EQ(MixCommand((corpus / r.file).string(), refusedOut, refusedErr), 1);
    EXPECT_NE(refusedErr.str().find(r.says), std::string::npos) << refusedErr.str();
  }
}

}  // namespace
