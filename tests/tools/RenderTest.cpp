// The whole chain offline: a song file, a typed performance, the engine, the synth and the
// sound library's offline driver, into a WAV file whose frames are checked.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive/Archive.h"
#include "document/Sample.h"
#include "mix/AudioExport.h"
#include "mix/MixFile.h"
#include "mix/MixRender.h"
#include "song/OfflineRun.h"
#include "song/Song.h"
#include "song/SongLoader.h"
#include "tests/support/SongBuilder.h"
#include "tests/support/SongPoolFixture.h"
#include "tools/songtool/Render.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRate = 44100;

// The first frame of the millisecond `ms` in the render: one engine pass a millisecond.
std::size_t FrameOf(std::uint32_t ms) {
  return std::size_t{ms} * kRate / 1000;
}

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("dravik-render-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // A song whose loop 0 plays key 60 from tick 0 to 240 of every 480, on a sample of constant
  // level (`high` x 256), and whose other tracks make no sound; `change` changes it before it
  // is written.
  void WriteSong(const std::function<void(CSong&)>& change = {}, std::uint8_t high = 0x40) {
    platform::FakeMessageBoxes boxes;
    platform::FakePageLockDevice device;
    platform::ScopedServices services{{&boxes, &device, nullptr, nullptr}};
    ASSERT_EQ(songPool.ReserveMemoryPool(4 << 20), 1);
    {
      std::unique_ptr<CSong> song(new CSong);
      testing_support::BuildSong(*song, 64);
      song->tempo = 120.0f;
      song->loopBars = 0;
      CDirectionTrack& loop = song->directionTracks[0];
      loop.trackType = TrackType::kPlainLoop;
      loop.companionMode = CompanionMode::kNoCompanion;
      loop.midiChan = 0;
      loop.midiData.BeginWrite(0, 1, 480);
      const std::uint8_t on[3] = {0x90, 60, 100}, off[3] = {0x80, 60, 64};
      loop.midiData.AddMessage(0, on);
      loop.midiData.AddMessage(240, off);
      loop.midiData.EndWrite();
      loop.loopLength = 480;

      for (std::size_t i = 0; i < song->samples.GetSize(); ++i) delete song->samples.GetAt(i);
      song->samples.RemoveAll();
      auto* sample = new CSample;
      sample->channel = 0;
      sample->lowKey = 0;
      sample->highKey = 127;
      sample->rootKey = 60;
      sample->baseRate = kRate;
      std::vector<std::uint8_t> block(CSample::kRecordSize + 2 * kRate * 2);
      for (std::size_t i = CSample::kRecordSize; i + 1 < block.size(); i += 2) {
        block[i] = 0x00;
        block[i + 1] = high;
      }
      sample->AdoptBlock(std::move(block));
      sample->SetRecordField(CSample::kDataLength, 2 * kRate * 2);
      sample->SetRecordField(CSample::kRate, kRate);
      song->samples.Add(sample);
      if (change) change(*song);

      CFile file;
      ASSERT_TRUE(file.Open((dir / "song.sng").string(), CFile::Mode::create));
      ::WriteSong(file, *song);
    }
    CGraphic::KeepBitmaps(false);
    ASSERT_EQ(songPool.ReleaseMemoryPool(), 1);
  }

  std::vector<std::int16_t> ReadWav(int& channels) {
    SF_INFO info{};
    SNDFILE* wav = sf_open((dir / "out.wav").string().c_str(), SFM_READ, &info);
    EXPECT_NE(wav, nullptr);
    if (!wav) return {};
    EXPECT_EQ(info.samplerate, static_cast<int>(kRate));
    channels = info.channels;
    std::vector<std::int16_t> frames(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_short(wav, frames.data(), info.frames);
    sf_close(wav);
    return frames;
  }

  // Renders the performance `play` (lines of "ms code direction") and answers the trace.
  std::string RenderTrace(const std::string& play, double seconds) {
    std::ofstream(dir / "play.txt") << play;
    RenderOptions options;
    options.song = (dir / "song.sng").string();
    options.output = (dir / "out.wav").string();
    options.events = (dir / "play.txt").string();
    options.trace = (dir / "trace.jsonl").string();
    options.seconds = seconds;
    std::ostringstream out, err;
    EXPECT_EQ(RenderSong(options, out, err), 0) << err.str();
    lastOut = out.str();
    std::ifstream trace(dir / "trace.jsonl");
    return {std::istreambuf_iterator<char>(trace), std::istreambuf_iterator<char>()};
  }

  // The song written last, loaded as the program loads it, in the song pool.
  struct Loaded {
    explicit Loaded(const fs::path& path) {
      EXPECT_EQ(ReadSongFile(path.string().c_str(), song, {}).outcome, SongRead::loaded);
    }
    ~Loaded() {
      delete song;
      songPool.ReleaseMemoryPool();
    }
    CSong* song = nullptr;
  };

  fs::path dir;
  std::string lastOut;  // what the last RenderTrace said
};

TEST_F(RenderTest, ALoopSoundsWhereItsNotesAreAndStopsWithItsKey) {
  // Loop 0 pressed at 100 ms and released at 1000 ms: its note of ticks 480 to 720 plays
  // (milliseconds 502 to 753 at 120 beats per minute); the next one, due after the release,
  // does not.
  WriteSong();
  const std::string text = RenderTrace("# ms code direction\n100 0 25\n1000 0 24\n", 1.5);

  int channels = 0;
  const std::vector<std::int16_t> samples = ReadWav(channels);
  ASSERT_EQ(samples.size(), FrameOf(1500) * channels);
  auto level = [&](std::size_t frame) { return std::abs(int{samples[frame * channels]}); };
  std::size_t onset = 0;
  while (onset < FrameOf(1500) && level(onset) == 0) ++onset;
  // The note is due when the clock's rate (245/256 ticks a millisecond) reaches tick 480, and
  // sounds the offline driver's constant latency (1.5 ms) after that, on its frame.
  const double due = 480.0 * 256 / 245 * kRate / 1000 + 66;
  EXPECT_NEAR(static_cast<double>(onset), due, 1.0);
  for (std::size_t f = onset + 2; f < FrameOf(753); f += 97) ASSERT_GT(level(f), 8000) << f;
  // A short fade after the stop, then silence to the end.
  for (std::size_t f = FrameOf(753) + 100; f < FrameOf(1500); ++f) ASSERT_EQ(level(f), 0) << f;

  EXPECT_NE(lastOut.find("out.wav: peak -"), std::string::npos) << lastOut;
  EXPECT_NE(lastOut.find(" dBFS, no sample clipped"), std::string::npos) << lastOut;
  EXPECT_NE(text.find("{\"ms\":100,\"tick\":95,\"ev\":\"event\",\"code\":0,\"dir\":25}"),
            std::string::npos);
  EXPECT_NE(
      text.find("{\"ms\":502,\"tick\":480,\"ev\":\"noteon\",\"ch\":0,\"key\":60,\"vel\":100}"),
      std::string::npos);
}

TEST_F(RenderTest, ClippedSamplesAreCountedAndThePeakIsSaid) {
  // Two notes at once on a loud sample: their sum passes full scale while both sound.
  WriteSong(
      [](CSong& song) {
        CDirectionTrack& loop = song.directionTracks[0];
        loop.midiData.BeginWrite(0, 1, 480);
        const std::uint8_t on[3] = {0x90, 60, 127}, off[3] = {0x80, 60, 64};
        const std::uint8_t on2[3] = {0x90, 61, 127}, off2[3] = {0x80, 61, 64};
        loop.midiData.AddMessage(0, on);
        loop.midiData.AddMessage(0, on2);
        loop.midiData.AddMessage(240, off);
        loop.midiData.AddMessage(240, off2);
        loop.midiData.EndWrite();
      },
      0x70);  // 28672
  RenderTrace("100 0 25\n1000 0 24\n", 1.5);
  int channels = 0;
  std::size_t atFullScale = 0;
  for (const std::int16_t s : ReadWav(channels)) atFullScale += s == 32767 || s == -32768;
  ASSERT_GT(atFullScale, 0u);
  EXPECT_NE(lastOut.find("out.wav: peak 0.0 dBFS; " + std::to_string(atFullScale) +
                         " samples clipped at full scale"),
            std::string::npos)
      << lastOut;
}

TEST_F(RenderTest, AMemoryLoopWithAQuietCompanionKeepsItsReSoundedNote) {
  // A note-memory loop with an empty companion in an unlatched mode 1, pressed at 200 ms and
  // released at 900 ms: 60 re-sounds at once, 62 falls in the skip window, and 60 ends when
  // 64 starts.
  WriteSong([](CSong& song) {
    CDirectionTrack& loop = song.directionTracks[0];
    loop.trackType = TrackType::kNoteMemory;
    loop.companionMode = CompanionMode::kCompanionBeside;
    loop.loopLength = 1920;
    loop.midiData.BeginWrite(0, 1, 480);
    const std::uint8_t events[][3] = {{0x90, 60, 100}, {0x80, 60, 64},  {0x90, 62, 100},
                                      {0x80, 62, 64},  {0x90, 64, 100}, {0x80, 64, 64}};
    const std::uint32_t times[] = {0, 100, 300, 360, 600, 700};
    for (int i = 0; i < 6; ++i) loop.midiData.AddMessage(times[i], events[i]);
    loop.midiData.EndWrite();
    song.companionTracks[0].midiData.BeginWrite(0, 1, 480);
    song.companionTracks[0].midiData.EndWrite();
  });
  const std::string text = RenderTrace("200 0 25\n900 0 24\n", 1.0);
  std::vector<std::string> notes;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"ch\":0,") != std::string::npos) notes.push_back(line);  // the loop's
  }
  EXPECT_EQ(notes, (std::vector<std::string>{
                       R"({"ms":200,"tick":191,"ev":"noteon","ch":0,"key":60,"vel":100})",
                       R"({"ms":627,"tick":600,"ev":"noteoff","ch":0,"key":60,"vel":100})",
                       R"({"ms":627,"tick":600,"ev":"noteon","ch":0,"key":64,"vel":100})",
                       R"({"ms":732,"tick":700,"ev":"noteoff","ch":0,"key":64,"vel":64})",
                   }));
}

TEST_F(RenderTest, ARecordedPerformancePlaysBackFromItsMixFile) {
  // Loop 0 held from 100 to 1000 ms, recorded; the render stops at 1.5 s while the song still
  // runs, so the stop key's release ends the recording. Played back from the saved file
  // without --seconds, the mix hands the engine the same events at the same ticks, each once,
  // the loop plays the same notes, and the recorded stop key, the mix's last event, ends it.
  WriteSong([](CSong& song) { song.demoMixTrack.loopLength = 0; });
  std::ofstream(dir / "play.txt") << "100 0 25\n1000 0 24\n";
  RenderOptions options;
  options.song = (dir / "song.sng").string();
  options.output = (dir / "out.wav").string();
  options.events = (dir / "play.txt").string();
  options.trace = (dir / "recorded.jsonl").string();
  options.record = (dir / "mix.mid").string();
  options.seconds = 1.5;
  std::ostringstream out, err;
  ASSERT_EQ(RenderSong(options, out, err), 0) << err.str();
  EXPECT_NE(out.str().find("mix.mid: the performance, recorded as a mix"), std::string::npos);

  options.events.clear();
  options.record.clear();
  options.seconds = 0;
  options.mix = (dir / "mix.mid").string();
  options.trace = (dir / "replayed.jsonl").string();
  out.str("");
  ASSERT_EQ(RenderSong(options, out, err), 0) << err.str();
  EXPECT_NE(out.str().find("the performance was stopped"), std::string::npos) << out.str();
  auto lines = [this](const char* name) {
    std::ifstream in(dir / name);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
  };
  const std::vector<std::string> recorded = lines("recorded.jsonl");
  ASSERT_GE(recorded.size(), 2u);
  // The last millisecond is 1499: (1499 x 245) >> 8 = 1434.
  EXPECT_EQ(recorded.end()[-2], R"({"ms":1499,"tick":1434,"ev":"event","code":22,"dir":24})");
  EXPECT_EQ(lines("replayed.jsonl"), recorded);

  // Nothing to record: a song without a song track ends at once, with no event typed.
  WriteSong([](CSong& song) {
    song.demoMixTrack.loopLength = 0;
    song.songTrack.midiData.BeginWrite(0, 1, 480);
    song.songTrack.midiData.EndWrite();
  });
  options = {};
  options.song = (dir / "song.sng").string();
  options.output = (dir / "out.wav").string();
  options.record = (dir / "empty.mid").string();
  EXPECT_EQ(RenderSong(options, out, err), 1);
  EXPECT_NE(err.str().find("nothing was recorded"), std::string::npos) << err.str();
  EXPECT_FALSE(fs::exists(dir / "empty.mid"));
}

TEST_F(RenderTest, WithoutSecondsItLastsAsLongAsThePerformance) {
  // The song track loops every 3840 ticks, its last note ending at tick 3700; the demo mix
  // lasts 7680 ticks. At 120 beats per minute the clock counts 245/256 ticks a millisecond.
  auto ms = [](std::uint32_t ticks) { return (ticks * 256 + 244) / 245.0; };
  auto noMix = [](CSong& song) { song.demoMixTrack.loopLength = 0; };
  auto once = [](CSong& song) {
    song.demoMixTrack.loopLength = 0;
    song.songTrack.loops = 0;
  };
  const struct {
    std::function<void(CSong&)> change;
    std::string events;
    double ms;
    std::string says;
  } cases[] = {
      {{}, "", ms(7680), "stopped at the length of the demo mix"},
      {noMix, "", ms(3840), "stopped at one pass of the song track, which loops"},
      {noMix, "6000 0 25\n", 7000, "stopped at a second after the typed performance"},
      {once, "", ms(3700) + 2, "the song track ended"},
      {{}, "2500 22 24\n", 2501, "the performance was stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    WriteSong(c.change);
    RenderOptions options;
    options.song = (dir / "song.sng").string();
    options.output = (dir / "out.wav").string();
    if (!c.events.empty()) {
      std::ofstream(dir / "play.txt") << c.events;
      options.events = (dir / "play.txt").string();
    }
    options.trace = (dir / "trace.jsonl").string();
    std::ostringstream out, err;
    ASSERT_EQ(RenderSong(options, out, err), 0) << err.str();
    EXPECT_NE(out.str().find(c.says), std::string::npos) << out.str();
    int channels = 0;
    const std::size_t samples = ReadWav(channels).size();
    ASSERT_GT(channels, 0);
    EXPECT_NEAR(static_cast<double>(samples / channels) * 1000 / kRate, c.ms, 3.0);
    // Measuring the song's length leaves its tracks where they were: the first note once.
    std::ifstream trace(dir / "trace.jsonl");
    int first = 0;
    for (std::string line; std::getline(trace, line);) {
      first += line == R"({"ms":0,"tick":0,"ev":"noteon","ch":9,"key":36,"vel":100})";
    }
    EXPECT_EQ(first, 1);
  }

  RenderOptions options;
  options.song = (dir / "song.sng").string();
  options.output = (dir / "out.wav").string();
  options.seconds = -1;
  std::ostringstream out, err;
  EXPECT_EQ(RenderSong(options, out, err), 1);
  EXPECT_NE(err.str().find("--seconds must be"), std::string::npos);
}

TEST_F(RenderTest, AnOfflineRunHandsOnWhatTheRenderWritesInStereoBlocks) {
  // The same performance rendered to a WAV file and run offline into a sink: the sink's frames
  // are the WAV's (a mono song's on both sides), block by block in order, and the run says how
  // far it is at every block.
  for (const int channels : {2, 1}) {
    SCOPED_TRACE(channels);
    WriteSong([&](CSong& song) { song.sampleFormatB = channels == 2 ? 1 : 0; });
    RenderTrace("100 0 25\n1000 0 24\n", 1.5);
    int written = 0;
    const std::vector<std::int16_t> wav = ReadWav(written);
    ASSERT_EQ(written, channels);

    Loaded loaded(dir / "song.sng");
    ASSERT_NE(loaded.song, nullptr);
    platform::ManualClock clock;
    NoSongView view;
    ProgramKeys keys;
    OfflineRun run(*loaded.song, clock, view, keys);
    std::string error;
    ASSERT_TRUE(run.OpenSound(error)) << error;
    ASSERT_EQ(run.Rate(), kRate);
    ASSERT_EQ(run.Channels(), channels);
    run.Start();
    OfflineRun::Settings settings;
    settings.events = {{100, 0, KeyDirection::kDown}, {1000, 0, KeyDirection::kUp}};
    settings.lengthMs = 1500;
    settings.untilEnd = false;
    std::vector<float> frames;
    bool inStep = true;
    const OfflineRun::Outcome outcome =
        run.Run(settings, [&](const float* block, std::uint32_t count) {
          inStep = inStep && count <= OfflineRun::kSinkFrames &&
                   run.FramesDone() >= frames.size() / 2 + count &&
                   run.FramesDone() <= frames.size() / 2 + count + kRate / 1000 &&
                   run.FramesExpected() == FrameOf(1500);
          frames.insert(frames.end(), block, block + std::size_t{count} * 2);
          return true;
        });
    run.End(false);
    EXPECT_EQ(outcome, OfflineRun::Outcome::lengthReached);
    EXPECT_TRUE(inStep);
    EXPECT_EQ(run.FramesDone(), FrameOf(1500));
    ASSERT_EQ(frames.size() / 2, wav.size() / channels);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const std::size_t frame = i / 2, side = channels == 2 ? i % 2 : 0;
      ASSERT_EQ(frames[i], wav[frame * channels + side] / 32768.0f) << i;
    }
  }
}

TEST_F(RenderTest, AnOfflineRunStopsWhenCancelledOrRefused) {
  // A run on a worker thread of ten minutes: the first block waits until the test has asked it
  // to stop (from this thread), or the sink itself refuses it; either way the run ends at its
  // next millisecond, long before its length.
  WriteSong();
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "the sink refuses" : "cancelled from another thread");
    Loaded loaded(dir / "song.sng");
    ASSERT_NE(loaded.song, nullptr);
    platform::ManualClock clock;
    NoSongView view;
    ProgramKeys keys;
    OfflineRun run(*loaded.song, clock, view, keys);
    std::string error;
    ASSERT_TRUE(run.OpenSound(error)) << error;
    run.Start();
    OfflineRun::Settings settings;
    settings.lengthMs = 600000;
    settings.untilEnd = false;
    std::atomic<bool> blockArrived{false}, cancelled{false};
    OfflineRun::Outcome outcome = OfflineRun::Outcome::lengthReached;
    std::thread worker([&] {
      outcome = run.Run(settings, [&](const float*, std::uint32_t) {
        if (refuse) return false;
        blockArrived = true;
        while (!cancelled) std::this_thread::yield();
        return true;
      });
    });
    if (!refuse) {
      while (!blockArrived) std::this_thread::yield();
      run.Cancel();
      cancelled = true;
    }
    worker.join();
    run.End(false);
    EXPECT_EQ(outcome, OfflineRun::Outcome::cancelled);
    EXPECT_LE(run.FramesDone(), std::uint64_t{OfflineRun::kSinkFrames} + 2 * kRate / 1000);
    EXPECT_EQ(run.FramesExpected(), FrameOf(600000));
  }
}

TEST_F(RenderTest, AnOfflineRunsTailLastsWhileTheOutputSounds) {
  // Loop 0 held from 100 ms: its note sounds from 502 to 753 ms. A run of 600 ms with a tail
  // goes on through the note and its fading out, and ends at its first silent millisecond;
  // its first 600 ms are the run's without a tail.
  WriteSong();
  Loaded loaded(dir / "song.sng");
  ASSERT_NE(loaded.song, nullptr);
  auto run = [&](std::uint32_t tailMs, std::vector<float>& frames) {
    platform::ManualClock clock;
    NoSongView view;
    ProgramKeys keys;
    OfflineRun offline(*loaded.song, clock, view, keys);
    std::string error;
    EXPECT_TRUE(offline.OpenSound(error)) << error;
    offline.Start();
    OfflineRun::Settings settings;
    settings.events = {{100, 0, KeyDirection::kDown}};
    settings.lengthMs = 600;
    settings.tailMs = tailMs;
    const OfflineRun::Outcome outcome =
        offline.Run(settings, [&](const float* block, std::uint32_t count) {
          frames.insert(frames.end(), block, block + std::size_t{count} * 2);
          return true;
        });
    offline.End(false);
    EXPECT_EQ(outcome, OfflineRun::Outcome::lengthReached);
    EXPECT_EQ(offline.FramesDone(), frames.size() / 2);
  };
  std::vector<float> plain, tailed;
  run(0, plain);
  run(OfflineRun::kLongestTailMs, tailed);
  ASSERT_EQ(plain.size(), FrameOf(600) * 2);
  ASSERT_GT(tailed.size(), FrameOf(754) * 2);
  ASSERT_LT(tailed.size(), FrameOf(600 + OfflineRun::kLongestTailMs) * 2);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), tailed.begin()));
  const std::size_t lastMs = tailed.size() - (FrameOf(1) + 1) * 2;
  EXPECT_TRUE(std::all_of(tailed.begin() + static_cast<std::ptrdiff_t>(lastMs), tailed.end(),
                          [](float f) { return f == 0; }));
}

// Records loop 0 held from 100 to 1000 ms into mix.mid, the stop key's release at 1.5 s its
// last event, and renders that mix with the song tool into out.wav.
void RecordAndRenderMix(const fs::path& dir) {
  std::ofstream(dir / "play.txt") << "100 0 25\n1000 0 24\n";
  RenderOptions options;
  options.song = (dir / "song.sng").string();
  options.output = (dir / "recorded.wav").string();
  options.events = (dir / "play.txt").string();
  options.record = (dir / "mix.mid").string();
  options.seconds = 1.5;
  std::ostringstream out, err;
  ASSERT_EQ(RenderSong(options, out, err), 0) << err.str();
  options = {};
  options.song = (dir / "song.sng").string();
  options.output = (dir / "out.wav").string();
  options.mix = (dir / "mix.mid").string();
  ASSERT_EQ(RenderSong(options, out, err), 0) << err.str();
}

std::vector<std::int16_t> Samples(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* wav = sf_open(path.string().c_str(), SFM_READ, &info);
  if (!wav) return {};
  std::vector<std::int16_t> samples(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_short(wav, samples.data(), info.frames);
  sf_close(wav);
  return samples;
}

TEST_F(RenderTest, AnExportedMixIsTheSongToolsRenderOfIt) {
  // The mix opened in the song as the program opens it and exported to a 16-bit WAV file:
  // sample for sample the song tool's render of the same mix file. The song is stopped
  // afterwards with its mix as before, and a second export is the same again.
  WriteSong([](CSong& song) { song.demoMixTrack.loopLength = 0; });
  ASSERT_NO_FATAL_FAILURE(RecordAndRenderMix(dir));
  const std::vector<std::int16_t> rendered = Samples(dir / "out.wav");
  ASSERT_GT(rendered.size(), FrameOf(1000));

  Loaded loaded(dir / "song.sng");
  ASSERT_NE(loaded.song, nullptr);
  CSong& song = *loaded.song;
  ASSERT_EQ(OpenMixFile(song.mix, (dir / "mix.mid").string()), MixOpen::ok);
  CTrack* const track = song.mix.Track();
  const std::uint16_t flags = song.mix.flags;
  platform::ManualClock clock;
  NoSongView view;
  ProgramKeys keys;
  song.Attach(clock, view, keys);
  for (const char* name : {"export.wav", "again.wav"}) {
    SCOPED_TRACE(name);
    AudioExport job(MixRender(song, clock, view, keys), (dir / name).string(), AudioFormat::wav16);
    job.Wait();
    ASSERT_EQ(job.Current(), AudioExport::State::done) << job.Error();
    EXPECT_EQ(job.Done(), 1);
    EXPECT_EQ(Samples(dir / name), rendered);
    EXPECT_EQ(song.running, 0u);
    EXPECT_EQ(song.mix.Track(), track);
    EXPECT_EQ(song.mix.flags, flags);
  }
}

// An export's output that asks the render to stop at its first block and takes every block
// after it.
class StoppingOutput final : public ExportOutput {
 public:
  bool Start(int, int) override { return true; }
  bool Write(const std::int16_t*, std::size_t count, double) override {
    frames += count;
    if (stop) stop();
    return true;
  }
  void StopWith(std::function<void()> function) override { stop = std::move(function); }
  std::function<void()> stop;
  std::size_t frames = 0;
};

TEST_F(RenderTest, ACancelledExportStopsTheRunAndLeavesNoFile) {
  WriteSong([](CSong& song) { song.demoMixTrack.loopLength = 0; });
  ASSERT_NO_FATAL_FAILURE(RecordAndRenderMix(dir));
  Loaded loaded(dir / "song.sng");
  ASSERT_NE(loaded.song, nullptr);
  CSong& song = *loaded.song;
  ASSERT_EQ(OpenMixFile(song.mix, (dir / "mix.mid").string()), MixOpen::ok);
  platform::ManualClock clock;
  NoSongView view;
  ProgramKeys keys;

  // The cancel reaches the run itself, which stops at its next millisecond although the
  // output takes more; the song is stopped after it.
  StoppingOutput output;
  std::string error;
  EXPECT_FALSE(MixRender(song, clock, view, keys)(output, error));
  EXPECT_EQ(error, "");
  EXPECT_LE(output.frames, std::size_t{OfflineRun::kSinkFrames} + FrameOf(1) + 1);
  EXPECT_FALSE(output.stop);
  EXPECT_EQ(song.running, 0u);

  // Cancelled as it starts: no file, no temporary file, and an old file as it was.
  const fs::path path = dir / "old.wav";
  std::ofstream(path) << "old";
  const std::vector<fs::path> before = [&] {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
  }();
  for (const fs::path& target : {dir / "new.wav", path}) {
    AudioExport job(MixRender(song, clock, view, keys), target.string(), AudioFormat::wav16);
    job.Cancel();
    job.Wait();
    EXPECT_EQ(job.Current(), AudioExport::State::cancelled);
    std::vector<fs::path> after;
    for (const auto& entry : fs::directory_iterator(dir)) after.push_back(entry.path());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
  }
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
}

}  // namespace
