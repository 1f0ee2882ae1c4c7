// Sound files of every kind a mix is exported as: the demo song rendered into each decodes to
// the 16-bit WAV render, sample for sample when the format is lossless and within what the
// codec changes when it is not; a file that is not finished leaves nothing behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/AudioFileWriter.h"
#include "tools/songtool/Render.h"

namespace {

namespace fs = std::filesystem;

struct Decoded {
  int rate = 0;
  int channels = 0;
  std::vector<std::int16_t> samples;
};

Decoded Decode(const fs::path& path) {
  Decoded decoded;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return decoded;
  decoded.rate = info.samplerate;
  decoded.channels = info.channels;
  std::vector<std::int16_t> block(4096 * static_cast<std::size_t>(info.channels));
  sf_count_t n;
  while ((n = sf_readf_short(file, block.data(), 4096)) > 0) {
    decoded.samples.insert(decoded.samples.end(), block.begin(), block.begin() + n * info.channels);
  }
  sf_close(file);
  return decoded;
}

// The level of a stretch of samples, in decibels of full scale.
double Rms(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += double(samples[i]) * samples[i];
  return 10 * std::log10(sum / double(to - from) / (32768.0 * 32768.0) + 1e-12);
}

// The level of each tenth of a second: where the loops come in and drop out.
std::vector<double> Envelope(const Decoded& sound) {
  const std::size_t step = static_cast<std::size_t>(sound.rate / 10 * sound.channels);
  std::vector<double> levels;
  for (std::size_t at = 0; at + step <= sound.samples.size(); at += step) {
    levels.push_back(Rms(sound.samples, at, at + step));
  }
  return levels;
}

std::vector<fs::path> Files(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  return files;
}

class AudioExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("dravik-export-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // The demo song with its demo mix for `seconds`, rendered into `name`.
  Decoded Render(const std::string& name, double seconds) {
    RenderOptions options;
    options.song = DRAVIK_DEMO_SONG;
    options.output = (dir / name).string();
    options.seconds = seconds;
    std::ostringstream out, err;
    EXPECT_EQ(RenderSong(options, out, err), 0) << err.str();
    return Decode(dir / name);
  }

  fs::path dir;
};

TEST_F(AudioExportTest, EveryFormatHoldsTheRenderOfAMinute) {
  const Decoded wav = Render("mix.wav", 60);
  ASSERT_EQ(wav.samples.size(), std::size_t(60) * wav.rate * wav.channels);
  const std::vector<double> envelope = Envelope(wav);

  for (const AudioFormatInfo& format : WritableAudioFormats()) {
    if (format.format == AudioFormat::wav16 || format.format == AudioFormat::wav24) continue;
    SCOPED_TRACE(format.description);
    const Decoded sound = Render(std::string("mix") + format.extension, 60);
    ASSERT_EQ(sound.rate, wav.rate);
    ASSERT_EQ(sound.channels, wav.channels);
    if (format.lossless) {
      EXPECT_EQ(sound.samples, wav.samples);
      continue;
    }
    // A lossy codec: the same length (give or take a codec frame at the end), the same level,
    // and the same rises and falls of the level where the loops start and stop. The MP3
    // decoder applies the loudness the encoder notes in the file (its replay gain), so MP3 is
    // checked up to one gain for the whole file.
    const long frames = static_cast<long>(sound.samples.size() / sound.channels);
    EXPECT_NEAR(frames, 60L * wav.rate, 2304) << "a codec frame of padding at most";
    const double gain = Rms(sound.samples, 0, std::min(sound.samples.size(), wav.samples.size())) -
                        Rms(wav.samples, 0, wav.samples.size());
    EXPECT_NEAR(gain, 0, 0.5);
    const std::vector<double> levels = Envelope(sound);
    ASSERT_GE(levels.size(), envelope.size() - 1);
    int moved = 0;
    for (std::size_t i = 0; i + 1 < envelope.size(); ++i) {
      if (std::abs(levels[i] - gain - envelope[i]) > 1.5) ++moved;
    }
    EXPECT_EQ(moved, 0) << "tenths of a second whose level differs by more than 1.5 dB";
  }
}

TEST_F(AudioExportTest, TwentyFourBitWavHoldsEverySampleExactly) {
  // A ramp through every 16-bit value: a lost or moved sample shows as a wrong number.
  std::vector<std::int16_t> ramp;
  for (int v = -32768; v <= 32767; ++v) ramp.push_back(static_cast<std::int16_t>(v));
  const fs::path path = dir / "ramp.wav";
  AudioFileWriter writer(path.string(), AudioFormat::wav24, 48000, 2);
  ASSERT_TRUE(writer.Write(ramp.data(), ramp.size() / 2));
  ASSERT_TRUE(writer.Commit()) << writer.Error();
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
  std::vector<std::int16_t> back(ramp.size());
  EXPECT_EQ(sf_readf_short(file, back.data(), info.frames),
            static_cast<sf_count_t>(ramp.size() / 2));
  sf_close(file);
  EXPECT_EQ(back, ramp);
}

TEST_F(AudioExportTest, AFileNotFinishedLeavesNothingAndTheOldFileStays) {
  const fs::path path = dir / "mine.flac";
  std::ofstream(path) << "old";
  const std::vector<std::int16_t> silence(4410 * 2);
  {
    AudioFileWriter cancelled(path.string(), AudioFormat::flac, 44100, 2);
    ASSERT_TRUE(cancelled.Write(silence.data(), 4410));
  }
  EXPECT_EQ(Files(dir), std::vector<fs::path>{path});
  std::ifstream in(path);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
            "old");
  AudioFileWriter nowhere((dir / "no such folder" / "x.wav").string(), AudioFormat::wav16, 44100,
                          2);
  EXPECT_FALSE(nowhere.Ok());
  EXPECT_NE(nowhere.Error().find("No such file"), std::string::npos) << nowhere.Error();
}

// The disk fills during the render, for every format: the render fails and says why, and no
// file is left. In a process of its own, on a small memory file system of its own when it may
// mount one, else with a limit on the size of the files it writes.
TEST_F(AudioExportTest, AFullDiskLeavesNothingAndSaysWhy) {
  for (const AudioFormatInfo& format : WritableAudioFormats()) {
    SCOPED_TRACE(format.description);
    const fs::path folder = dir / "small";
    fs::create_directories(folder);
    const fs::path report = dir / "report.txt";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const bool mounted = ::unshare(CLONE_NEWNS) == 0 &&
                           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                           ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") == 0;
      if (!mounted) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 << 10, 64 << 10};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      RenderOptions options;
      options.song = DRAVIK_DEMO_SONG;
      options.output = (folder / (std::string("mix") + format.extension)).string();
      options.seconds = 20;
      std::ostringstream out, err;
      const int result = RenderSong(options, out, err);
      std::ofstream(report) << err.str();
      int left = 0;
      for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++left;
      ::_exit(result == 0 ? 10 : left);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the render failed and left no file (10: it succeeded)";
    std::ifstream in(report);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(said.find("No space left") != std::string::npos ||
                said.find("File too large") != std::string::npos)
        << said;
    fs::remove_all(folder);
  }
}

}  // namespace
