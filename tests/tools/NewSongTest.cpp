// songtool new: the song folder it writes builds, checks clean and plays, with the demo
// song's skin by reference; what it refuses.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/songtool/Render.h"
#include "tools/songtool/SongTool.h"

namespace {

namespace fs = std::filesystem;

class NewSongTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("dravik-newsong-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
};

TEST_F(NewSongTest, BuildsChecksCleanAndPlaysAsItIs) {
  ASSERT_FALSE(DemoSkin().empty());
  std::ostringstream out, err;
  ASSERT_EQ(NewSongCommand({(dir / "mysong").string(), ""}, out, err), 0) << err.str();
  std::ifstream manifest(dir / "mysong/song.toml");
  const std::string text((std::istreambuf_iterator<char>(manifest)),
                         std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("skin = \"" + fs::path(DemoSkin()).lexically_normal().string() + "\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("label1 = \"mysong\""), std::string::npos);

  const std::string song = (dir / "mysong.sng").string();
  BuildSongFile({(dir / "mysong/song.toml").string(), song, false});
  std::ostringstream checkOut, checkErr;
  ASSERT_EQ(CheckCommand(song, checkOut, checkErr), 0) << checkErr.str();
  EXPECT_EQ(checkOut.str().find("warning:"), std::string::npos) << checkOut.str();

  // Its typed performance latches both loops over the song track; without --seconds the
  // render lasts as long as the song track: 8 bars, the last kick half a beat long.
  RenderOptions options;
  options.song = song;
  options.output = (dir / "out.wav").string();
  options.events = (dir / "mysong/play.txt").string();
  options.trace = (dir / "trace.jsonl").string();
  std::ostringstream renderOut, renderErr;
  ASSERT_EQ(RenderSong(options, renderOut, renderErr), 0) << renderErr.str();
  EXPECT_NE(renderOut.str().find("the song track ended"), std::string::npos) << renderOut.str();

  SF_INFO info{};
  SNDFILE* wav = sf_open(options.output.c_str(), SFM_READ, &info);
  ASSERT_NE(wav, nullptr);
  std::vector<short> frames(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_short(wav, frames.data(), info.frames);
  sf_close(wav);
  const double seconds = static_cast<double>(info.frames) / info.samplerate;
  // The last kick ends at tick 15120; at 110 beats per minute the clock counts 225/256 ticks
  // a millisecond.
  EXPECT_NEAR(seconds, 15120 * 256 / 225 / 1000.0, 0.005);
  double sum = 0;
  int peak = 0;
  for (short v : frames) {
    sum += static_cast<double>(v) * v;
    peak = std::max(peak, std::abs(int{v}));
  }
  const double rms = std::sqrt(sum / static_cast<double>(frames.size())) / 32768;
  EXPECT_GT(rms, 0.05);
  EXPECT_GT(peak, 16384);
  EXPECT_LT(peak, 32767);  // loud, but not clipped

  // The loops (channel 0) and the kicks (channel 9) both reached the synth.
  std::ifstream trace(options.trace);
  const std::string notes((std::istreambuf_iterator<char>(trace)),
                          std::istreambuf_iterator<char>());
  EXPECT_NE(notes.find("\"ev\":\"noteon\",\"ch\":0,"), std::string::npos);
  EXPECT_NE(notes.find("\"ev\":\"noteon\",\"ch\":9,\"key\":36"), std::string::npos);
}

TEST_F(NewSongTest, RefusesAFolderInUseAndAMissingSkin) {
  std::ofstream(dir / "taken.txt") << "mine";
  const struct {
    NewSongOptions options;
    std::string says;
  } cases[] = {
      {{dir.string(), ""}, "exists already"},
      {{(dir / "a").string(), (dir / "no-skin").string()},
       "no skin at " + (dir / "no-skin").string()},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(NewSongCommand(c.options, out, err), 1);
    EXPECT_NE(err.str().find(c.says), std::string::npos) << err.str();
  }
  EXPECT_FALSE(fs::exists(dir / "a"));
  // An empty folder will do.
  fs::create_directories(dir / "empty");
  std::ostringstream out, err;
  EXPECT_EQ(NewSongCommand({(dir / "empty").string(), DemoSkin()}, out, err), 0) << err.str();
  EXPECT_TRUE(fs::exists(dir / "empty/samples/kick.wav"));
}

}  // namespace
