// Random performances through the offline render, on small songs whose sixteen loops share one
// type and companion mode and on the demo song: every note that starts ends, a recorded
// performance plays back from its mix as it was played, and passes only when due change
// nothing. Seeded, so a failure names the song and the seed that show it.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "archive/Archive.h"
#include "document/Sample.h"
#include "song/Song.h"
#include "tests/support/SongBuilder.h"
#include "tests/support/SongPoolFixture.h"
#include "tools/songtool/Render.h"
#include "tools/songtool/SongTool.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kSampleRate = 11025;
constexpr std::uint32_t kSampleSeconds = 3;

std::uint32_t Pick(std::mt19937& rng, std::initializer_list<std::uint32_t> values) {
  return values.begin()[rng() % values.size()];
}

// Notes of keys `key` to `key` + 11 on `channel` over `length` ticks: some short, some held
// past a phrase gap or past the loop's end, some as chords.
void WriteRandomNotes(CMemMidiFile& data, std::mt19937& rng, int channel, int key,
                      std::uint32_t length) {
  struct Message {
    std::uint32_t time;
    std::uint8_t bytes[3];
  };
  std::vector<Message> messages;
  for (std::uint32_t at = rng() % 120; at < length; at += Pick(rng, {60, 120, 240, 480, 1000})) {
    const int voices = rng() % 4 == 0 ? 2 : 1;
    for (int v = 0; v < voices; ++v) {
      const auto note = static_cast<std::uint8_t>(key + rng() % 12);
      const std::uint32_t held = Pick(rng, {30, 100, 200, 500, 1200});
      messages.push_back({at, {static_cast<std::uint8_t>(0x90 | channel), note, 100}});
      messages.push_back({at + held, {static_cast<std::uint8_t>(0x80 | channel), note, 64}});
    }
  }
  // In time order, a note-off before a note-on of the same tick.
  std::stable_sort(messages.begin(), messages.end(), [](const Message& a, const Message& b) {
    return a.time != b.time ? a.time < b.time : (a.bytes[0] & 0x10) < (b.bytes[0] & 0x10);
  });
  data.BeginWrite(0, 1, 480);
  for (const Message& message : messages) data.AddMessage(message.time, message.bytes);
  data.EndWrite();
}

// A song whose loops all have type `type` and companion mode `mode`; loop n and its companion
// play on channel n (keys 40 to 51 and 84 to 95), some loops do not loop, and some loops stop
// others. The break silences every loop; the song track never ends and never sounds. Every
// channel plays a sample of constant level that lasts kSampleSeconds.
void WriteTestSong(const fs::path& path, int type, int mode, std::uint32_t seed) {
  platform::FakeMessageBoxes boxes;
  platform::FakePageLockDevice device;
  platform::ScopedServices services{{&boxes, &device, nullptr, nullptr}};
  ASSERT_EQ(songPool.ReserveMemoryPool(8 << 20), 1);
  {
    std::unique_ptr<CSong> song(new CSong);
    testing_support::BuildSong(*song, 64);
    std::mt19937 rng(seed);
    song->tempo = 120.0f;
    song->loopBars = 0;
    song->gainStep = 0.02f;
    song->songTrackDry = 0;
    song->effectSettings.voiceLimit = 64.0f;
    song->demoMixTrack.loopLength = 0;
    song->songTrack.midiData.BeginWrite(0, 1, 480);
    const std::uint8_t far[3] = {0xB0, 7, 100};
    song->songTrack.midiData.AddMessage(10000000, far);
    song->songTrack.midiData.EndWrite();
    song->songTrack.loops = 0;
    CBreakTrack& breakTrack = song->breakTrack;
    breakTrack.midiData.BeginWrite(0, 1, 480);
    breakTrack.midiData.AddMessage(100, far);
    breakTrack.midiData.EndWrite();
    breakTrack.stopSongTrack = 0;
    std::fill(std::begin(breakTrack.stopLoops), std::end(breakTrack.stopLoops), 1);
    for (int n = 0; n < kLoops; ++n) {
      CDirectionTrack& loop = song->directionTracks[n];
      loop.trackType = static_cast<TrackType>(type);
      loop.companionMode = static_cast<CompanionMode>(mode);
      loop.midiChan = static_cast<std::uint8_t>(n);
      loop.chanOverride = 1;
      loop.velocityOffset = 0;
      loop.ringOnStop = loop.ringOnNoteOff = 0;
      loop.loops = rng() % 5 == 0 ? 0 : 1;
      loop.loopLength = Pick(rng, {960, 1920, 3840});
      loop.quantum = Pick(rng, {240, 480});
      loop.skipWindow = 240;
      loop.chordWindow = 120;
      loop.phraseGap = Pick(rng, {480, 960});
      for (int m = 0; m < kLoops; ++m) {
        loop.stopGroup[m] = m != n && rng() % 8 == 0 ? StopGroupBits::kInStopGroup : 0;
      }
      WriteRandomNotes(loop.midiData, rng, n, 40, loop.loopLength);
      CTrack& companion = song->companionTracks[n];
      companion.velocityOffset = 0;
      companion.loops = 1;
      companion.loopLength = Pick(rng, {960, 1920});
      WriteRandomNotes(companion.midiData, rng, n, 84, companion.loopLength);
    }
    for (std::size_t i = 0; i < song->samples.GetSize(); ++i) delete song->samples.GetAt(i);
    song->samples.RemoveAll();
    for (int channel = 0; channel < 16; ++channel) {
      auto* sample = new CSample;
      sample->channel = static_cast<std::uint8_t>(channel);
      sample->lowKey = 0;
      sample->highKey = 127;
      sample->rootKey = 60;
      sample->baseRate = kSampleRate;
      const std::uint32_t bytes = 2 * kSampleRate * kSampleSeconds;
      if (channel == 0) {
        std::vector<std::uint8_t> block(CSample::kRecordSize + bytes);
        for (std::size_t i = CSample::kRecordSize; i + 1 < block.size(); i += 2)
          block[i + 1] = 0x40;
        sample->AdoptBlock(std::move(block));
      } else {
        sample->sharedSample = 0;
        sample->AdoptBlock(std::vector<std::uint8_t>(CSample::kRecordSize));
      }
      sample->SetRecordField(CSample::kDataLength, bytes);
      sample->SetRecordField(CSample::kRate, kSampleRate);
      song->samples.Add(sample);
    }
    CFile file;
    ASSERT_TRUE(file.Open(path.string(), CFile::Mode::create));
    ::WriteSong(file, *song);
  }
  CGraphic::KeepBitmaps(false);
  ASSERT_EQ(songPool.ReleaseMemoryPool(), 1);
}

struct KeyEvent {
  std::uint32_t ms;
  int code;
  int direction;
};

// A random performance of `length` ms: loop keys held for a moment or for seconds, latch taps,
// and break, bank and pitch-shift keys held. The latch is never down together with the break,
// bank or pitch key, so none of them stays latched. Every key is up again by `length`.
std::vector<KeyEvent> Perform(std::mt19937& rng, std::uint32_t length) {
  std::map<int, std::vector<std::pair<std::uint32_t, std::uint32_t>>> held;
  auto free = [&](int code, std::uint32_t from, std::uint32_t to) {
    for (const auto& [a, b] : held[code]) {
      if (from <= b + 20 && a <= to + 20) return false;
    }
    return true;
  };
  auto hold = [&](int code, std::uint32_t from, std::uint32_t duration) {
    const std::uint32_t to = std::min(from + duration, length);
    if (from < to && free(code, from, to)) held[code].push_back({from, to});
  };
  for (std::uint32_t i = 0; i < length / 250; ++i) {
    hold(static_cast<int>(rng() % 16), rng() % length, Pick(rng, {40, 150, 400, 1200, 3000}));
  }
  for (int code : {18, 19, 20}) {
    for (std::uint32_t i = 0; i < length / 3000 + 1; ++i) {
      hold(code, rng() % length, Pick(rng, {300, 800, 2000}));
    }
  }
  for (std::uint32_t i = 0; i < length / 600; ++i) {
    const std::uint32_t at = rng() % length;
    if (free(18, at, at + 50) && free(19, at, at + 50) && free(20, at, at + 50)) {
      hold(17, at, 50);
    }
  }
  std::vector<KeyEvent> events;
  for (const auto& [code, spans] : held) {
    for (const auto& [from, to] : spans) {
      events.push_back({from, code, 25});
      events.push_back({to, code, 24});
    }
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const KeyEvent& a, const KeyEvent& b) { return a.ms < b.ms; });
  return events;
}

std::vector<std::string> Lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The trace's notes and events without their milliseconds: a replayed event is handled at the
// first millisecond of its tick.
std::vector<std::string> WithoutMs(const std::vector<std::string>& lines) {
  std::vector<std::string> result;
  for (const std::string& line : lines) {
    const std::size_t tick = line.find("\"tick\"");
    if (tick != std::string::npos) result.push_back(line.substr(tick));
  }
  return result;
}

// The notes still sounding at the end of a trace: a note-on with no later note-off of its
// channel and key.
std::vector<std::string> HungNotes(const std::vector<std::string>& lines) {
  std::map<std::pair<int, int>, std::string> last;
  for (const std::string& line : lines) {
    int ms, tick, channel, key, velocity;
    char what[8];
    if (std::sscanf(line.c_str(),
                    R"({"ms":%d,"tick":%d,"ev":"note%3[onf]","ch":%d,"key":%d,"vel":%d})", &ms,
                    &tick, what, &channel, &key, &velocity) == 6) {
      last[{channel, key}] = std::string(what) == "on" ? line : "";
    }
  }
  std::vector<std::string> hung;
  for (const auto& [note, line] : last) {
    if (!line.empty()) hung.push_back(line);
  }
  return hung;
}

class PerformancePropertyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = fs::temp_directory_path() / ("dravik-properties-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  // KEEP_PROPERTY_OUTPUT keeps the songs, performances, traces and sounds for a look.
  static void TearDownTestSuite() {
    if (!std::getenv("KEEP_PROPERTY_OUTPUT")) fs::remove_all(dir);
  }

  static fs::path TestSong(int type, int mode) {
    const fs::path path =
        dir / ("song-" + std::to_string(type) + "-" + std::to_string(mode) + ".sng");
    if (!fs::exists(path))
      WriteTestSong(path, type, mode, static_cast<std::uint32_t>(type * 10 + mode));
    return path;
  }
  static fs::path DemoSong() {
    const fs::path path = dir / "demo.sng";
    if (!fs::exists(path)) {
      BuildOptions options;
      options.manifest = (fs::path(DRAVIK_SOURCE_DIR) / "songs" / "demo" / "song.toml").string();
      options.output = path.string();
      BuildSongFile(options);
    }
    return path;
  }

  // Renders `song` for `seconds` with the typed `events` (or, when empty, the mix file `mix`);
  // answers whether it rendered. The trace goes to `name`.jsonl, the sound to `name`.wav.
  static bool Render(const fs::path& song, const std::vector<KeyEvent>& events, double seconds,
                     const std::string& name, bool duePasses = false,
                     const std::string& record = "", const std::string& mix = "") {
    RenderOptions options;
    options.song = song.string();
    options.output = (dir / (name + ".wav")).string();
    options.trace = (dir / (name + ".jsonl")).string();
    options.seconds = seconds;
    options.duePasses = duePasses;
    if (!record.empty()) options.record = (dir / record).string();
    if (!mix.empty()) options.mix = (dir / mix).string();
    if (!events.empty()) {
      options.events = (dir / (name + ".txt")).string();
      std::ofstream out(options.events);
      for (const KeyEvent& event : events) {
        out << event.ms << " " << event.code << " " << event.direction << "\n";
      }
    }
    std::ostringstream out, err;
    const int result = RenderSong(options, out, err);
    EXPECT_EQ(result, 0) << err.str();
    return result == 0;
  }

  // Whether the last second of `name`.wav is silent.
  static bool SilentEnd(const std::string& name) {
    SF_INFO info{};
    SNDFILE* wav = sf_open((dir / (name + ".wav")).string().c_str(), SFM_READ, &info);
    if (!wav) return false;
    std::vector<std::int16_t> frames(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_short(wav, frames.data(), info.frames);
    sf_close(wav);
    const std::size_t second = static_cast<std::size_t>(info.samplerate * info.channels);
    return std::all_of(frames.end() - static_cast<std::ptrdiff_t>(std::min(second, frames.size())),
                       frames.end(), [](std::int16_t level) { return level == 0; });
  }

  static inline fs::path dir;
};

// The loop types and companion modes of the test songs.
constexpr int kTypes = 9;
constexpr int kModes[] = {0, 1, 2, 4, 5};

TEST_F(PerformancePropertyTest, EveryNoteThatStartsEndsAndPassesOnlyWhenDueChangeNothing) {
  // On every type and mode, random 10-s performances, then the break held 5 s, which stops
  // every loop: no note is left sounding in the trace or in the last second of the sound. The
  // same render with passes only when due sounds and traces the same.
  int performances = 0, hung = 0, differing = 0;
  for (int type = 0; type < kTypes; ++type) {
    for (int mode : kModes) {
      const fs::path song = TestSong(type, mode);
      for (std::uint32_t seed = 1; seed <= 2; ++seed) {
        std::mt19937 rng(seed * 1000 + static_cast<std::uint32_t>(type * 10 + mode));
        std::vector<KeyEvent> events = Perform(rng, 10000);
        events.push_back({10200, 18, 25});
        const std::string name = "hung-" + std::to_string(type) + "-" + std::to_string(mode) + "-" +
                                 std::to_string(seed);
        if (!Render(song, events, 15.4, name)) return;
        ++performances;
        const std::vector<std::string> trace = Lines(dir / (name + ".jsonl"));
        const std::vector<std::string> left = HungNotes(trace);
        const bool silent = SilentEnd(name);
        if (!left.empty() || !silent) {
          ++hung;
          ADD_FAILURE() << "type " << type << ", mode " << mode << ", seed " << seed << ": "
                        << left.size() << " notes left sounding"
                        << (left.empty() ? "" : ", first " + left.front())
                        << (silent ? "" : "; the last second sounds");
        }
        if (!Render(song, events, 15.4, name + "-due", true)) return;
        if (Lines(dir / (name + "-due.jsonl")) != trace) {
          ++differing;
          ADD_FAILURE() << "type " << type << ", mode " << mode << ", seed " << seed
                        << ": passes only when due trace otherwise";
        }
      }
    }
  }
  std::cout << hung << " of " << performances << " performances left notes sounding; " << differing
            << " differed with passes only when due\n";
}

TEST_F(PerformancePropertyTest, ARecordedPerformancePlaysBackAsItWasPlayed) {
  // Random performances, recorded into a mix and played back from the mix file: the same
  // notes and events at the same ticks. Half of them on the demo song, half on the test songs.
  int differing = 0;
  for (int i = 0; i < 100; ++i) {
    std::mt19937 rng(static_cast<std::uint32_t>(7000 + i));
    const bool demo = i % 2 == 0;
    const fs::path song = demo ? DemoSong() : TestSong((i / 2) % kTypes, kModes[(i / 2) % 5]);
    const std::vector<KeyEvent> events = Perform(rng, 6000);
    const std::string name = "trip-" + std::to_string(i);
    if (!Render(song, events, 6.5, name, false, name + ".mid")) return;
    if (!Render(song, {}, 6.5, name + "-back", false, "", name + ".mid")) return;
    const std::vector<std::string> played = WithoutMs(Lines(dir / (name + ".jsonl")));
    const std::vector<std::string> back = WithoutMs(Lines(dir / (name + "-back.jsonl")));
    if (played != back) {
      ++differing;
      const auto [a, b] = std::mismatch(played.begin(), played.end(), back.begin(), back.end());
      ADD_FAILURE() << song.filename() << ", performance " << i
                    << " plays back otherwise: " << (a == played.end() ? "(end)" : *a)
                    << " played, " << (b == back.end() ? "(end)" : *b) << " played back";
    }
  }
  std::cout << differing << " of 100 recorded performances played back otherwise\n";
}

}  // namespace
