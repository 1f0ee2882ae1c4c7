// The Export Audio command: the save dialog's types, the progress dialog while a render runs on
// its own thread, cancelling, and a render that fails.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mix/ExportProgressDialog.h"
#include "mix/MixCommands.h"
#include "platform/fake/FakeConfigDirectories.h"
#include "platform/fake/FakeDialogs.h"
#include "song/Song.h"
#include "tests/support/SongPoolFixture.h"

namespace {

namespace fs = std::filesystem;
using platform::Dialog;
using platform::FakeDialogs;
using platform::FileDialog;

constexpr int kRate = 44100;
constexpr int kBlock = 441;

// A render of `blocks` blocks of a stereo ramp (1, 2, 3, ... on both channels), or of blocks
// without end when `blocks` is 0; `failure` makes it fail after its first block.
ExportRender Ramp(int blocks, std::string failure = {}) {
  return [blocks, failure](ExportOutput& output, std::string& error) {
    if (!output.Start(kRate, 2)) return false;
    std::vector<std::int16_t> block(kBlock * 2);
    for (int b = 0; blocks == 0 || b < blocks; ++b) {
      for (int i = 0; i < kBlock; ++i) {
        block[2 * i] = block[2 * i + 1] = static_cast<std::int16_t>((b * kBlock + i) % 30000);
      }
      const double done = blocks ? (b + 1.0) / blocks : 1 - 1.0 / (b + 2);
      if (!output.Write(block.data(), kBlock, done)) return false;
      if (!failure.empty()) {
        error = failure;
        return false;
      }
      if (blocks == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
  };
}

std::vector<std::int16_t> Decode(const fs::path& path, int& rate) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  std::vector<std::int16_t> samples;
  if (!file) return samples;
  rate = info.samplerate;
  samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  samples.resize(
      static_cast<std::size_t>(sf_readf_short(file, samples.data(), info.frames) * info.channels));
  sf_close(file);
  return samples;
}

// The progress dialog's step: it follows the export until it ends, or presses Cancel once
// `cancelAt` of it is done.
FakeDialogs::Step Follow(double cancelAt = 2) {
  return [cancelAt](Dialog& d) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!d.Ended() && std::chrono::steady_clock::now() < deadline) {
      d.Idle();
      if (d.Item(ExportProgressDialog::kBar).percent >= cancelAt * 100) d.Click(Dialog::kCancel);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
}

class ExportAudioTest : public SongPoolTest {
 protected:
  void SetUp() override {
    SongPoolTest::SetUp();
    dir = fs::temp_directory_path() / ("dravik-exportaudio-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    song.reset(new CSong);
    song->mix.Set(new CTrack, true);  // exporting asks for a mix; the render is the test's own
  }
  void TearDown() override {
    song.reset();
    fs::remove_all(dir);
    SongPoolTest::TearDown();
  }
  // The save dialog's step: the type at `type`, the name typed, Return.
  FakeDialogs::Step Choose(int type, const std::string& name) {
    return [this, type, name](Dialog& d) {
      d.Select(FileDialog::kTypes, type);
      d.Type(FileDialog::kName, (dir / name).string());
      d.Return();
    };
  }
  void Export(const ExportRender& render) {
    MixCommands(*song, layer, nullptr, folders).ExportAudio(render);
  }
  std::vector<fs::path> Files() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
    return files;
  }

  fs::path dir;
  std::unique_ptr<CSong> song;
  FakeDialogs layer;
  platform::FakeConfigDirectories config;
  MixFolders folders{config};
};

TEST_F(ExportAudioTest, EachTypeWritesItsFormatUnderItsExtension) {
  const std::vector<AudioFormatInfo> formats = WritableAudioFormats();
  ASSERT_GE(formats.size(), 4u) << "WAV 16 and 24-bit, FLAC, Ogg Vorbis at least";
  for (std::size_t type = 0; type < formats.size(); ++type) {
    SCOPED_TRACE(formats[type].description);
    fs::remove_all(dir);
    fs::create_directories(dir);
    layer.shown.clear();
    layer.steps.push_back(Choose(static_cast<int>(type), "take"));
    layer.steps.push_back(Follow());
    Export(Ramp(200));
    ASSERT_EQ(layer.shown.size(), 2u);
    EXPECT_EQ(layer.shown[0].caption, "Export Audio");
    EXPECT_EQ(layer.shown[1].caption, "Export Audio");
    EXPECT_EQ(layer.shown[1].result, Dialog::kOk);
    EXPECT_EQ(layer.shown[0].Find(FileDialog::kTypes)->entries.at(type), formats[type].description);
    const fs::path file = dir / (std::string("take") + formats[type].extension);
    EXPECT_EQ(Files(), std::vector<fs::path>{file});
    int rate = 0;
    const std::vector<std::int16_t> samples = Decode(file, rate);
    EXPECT_EQ(rate, kRate);
    if (formats[type].lossless) {
      ASSERT_EQ(samples.size(), 200u * kBlock * 2);
      for (std::size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(samples[i], static_cast<std::int16_t>(i / 2 % 30000)) << "frame " << i / 2;
      }
    } else {
      EXPECT_NEAR(static_cast<double>(samples.size()) / 2, 200.0 * kBlock, 2304);
    }
  }
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(ExportAudioTest, CancelOrAFailedRenderLeavesNoFileAndAFailureSaysWhy) {
  // Cancel halfway: no file, nothing said.
  layer.steps.push_back(Choose(0, "cancelled.wav"));
  layer.steps.push_back(Follow(0.5));
  Export(Ramp(0));
  EXPECT_EQ(layer.shown.back().result, Dialog::kCancel);
  EXPECT_TRUE(Files().empty());
  EXPECT_TRUE(boxes.shown.empty());

  // Escape on the progress dialog is Cancel too.
  layer.steps.push_back(Choose(0, "escaped.wav"));
  layer.steps.push_back([](Dialog& d) { d.Escape(); });
  Export(Ramp(0));
  EXPECT_TRUE(Files().empty());

  // A render that fails: its reason in a box.
  layer.steps.push_back(Choose(2, "failed"));
  layer.steps.push_back(Follow());
  Export(Ramp(100, "the sound library would not start"));
  EXPECT_TRUE(Files().empty());
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_NE(boxes.shown[0].text.find("the sound library would not start"), std::string::npos)
      << boxes.shown[0].text;
}

TEST(ExportProgressTest, ThePercentageAndTheTimeLeft) {
  const struct {
    double done, elapsed;
    const char* status;
  } cases[] = {
      {0, 0, "0 %"},
      {0.01, 5, "1 %"},    // too little done to judge
      {0.5, 0.1, "50 %"},  // too soon to judge
      {0.25, 10, "25 %, 0:30 left"},
      {0.1, 30, "10 %, 4:30 left"},
      {1, 40, "100 %"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExportProgressDialog::Status(c.done, c.elapsed), c.status);
}

}  // namespace
