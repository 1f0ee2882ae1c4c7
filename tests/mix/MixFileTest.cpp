/*
 * Checks OpenMixFile against files written to a temporary path named with the process id. A
 * readable MIDI file replaces the song's mix with a new owned track whose loop length is rounded
 * down to whole bars. Every refused file leaves the mix track, its file name and the pool's live
 * block count as they were. Each test starts from a song whose mix is an owned one-note track
 * marked modified, and TearDown checks that destroying the song frees every track buffer. The
 * pool's block count and limit let the tests see that a failure, including a full heap, keeps no
 * partial buffer.
 */
#include "mix/MixFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "song/Song.h"
#include "tests/support/SongPoolFixture.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// DRAVIK_SOURCE_DIR has to be defined at build time, so the corpus is found from any working
// directory.
const fs::path kMidiCorpus = fs::path(DRAVIK_SOURCE_DIR) / "fuzz" / "corpus" / "midi";

class MixFileTest : public SongPoolTest {
 protected:
  // One megabyte of pool for the corpus files; the heap test lowers the limit itself.
  std::uint32_t PoolSize() const override { return 1 << 20; }
  void SetUp() override {
    SongPoolTest::SetUp();
    song.reset(new CSong);
    // The song's current mix: one note, owned, opened from "old.mid".
    old = new CTrack;
    const std::uint8_t note[3] = {0x90, 60, 100};
    old->midiData.BeginWrite(0, 1, 480);
    old->midiData.AddMessage(0, note);
    old->midiData.EndWrite();
    // Owned, so the mix is responsible for this track's buffer; TearDown's block count relies on
    // that.
    song->mix.Set(old, true);
    song->mix.fileName = "old.mid";
    // Set to 1 so a successful open can be seen clearing it back to 0.
    song->mix.modified = 1;
  }
  void TearDown() override {
    song.reset();
    EXPECT_EQ(memory.LiveBlocks(), 0u) << "every track buffer is freed with the song";
    // Removed after the song is gone, so no temporary file is left behind; removing a missing file
    // just returns an error that is ignored here.
    std::remove(path.c_str());
    SongPoolTest::TearDown();
  }
  void Write(const Bytes& bytes) {
    // A temporary stream: it is flushed and closed at the end of the statement, before OpenMixFile
    // reads the path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  static Bytes Corpus(const char* name) {
    std::ifstream in(kMidiCorpus / name, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration; the whole file
    // is read byte for byte.
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::unique_ptr<CSong> song;
  CTrack* old = nullptr;
  // The process id keeps concurrent runs of the test binary from writing over each other's file.
  std::string path = "/tmp/dravik-mixfile-" + std::to_string(::getpid()) + ".mid";
};

TEST_F(MixFileTest, AGoodFileBecomesTheMixLoopingOverWholeBars) {
  Write(Corpus("mido-format1-one-track.mid"));
  ASSERT_EQ(OpenMixFile(song->mix, path), MixOpen::ok);
  ASSERT_NE(song->mix.Track(), nullptr);
  // A new track, not the old one refilled in place.
  EXPECT_NE(song->mix.Track(), old);
  EXPECT_TRUE(song->mix.Owned());
  EXPECT_EQ(song->mix.fileName, path);
  // A successful open clears the modified flag and takes the opened path as the file name.
  EXPECT_EQ(song->mix.modified, 0u);
  EXPECT_EQ(song->mix.Track()->midiData.GetPpq(), 480);
  EXPECT_EQ(song->mix.Track()->midiData.GetFormat(), 1);
  // The last event is at tick 2,020,000: 1052 whole bars of 4 beats.
  EXPECT_EQ(song->mix.Track()->loopLength, 1052u * 4 * 480);

  // 392 ticks at 96 a beat: one bar. A mix shorter than a bar does not loop; no tracks at all
  // make an empty mix.
  Write(Corpus("mido-format0.mid"));
  ASSERT_EQ(OpenMixFile(song->mix, path), MixOpen::ok);
  // The 392 ticks round down to whole bars: one bar of 4 x 96 = 384.
  EXPECT_EQ(song->mix.Track()->loopLength, 384u);
  const Bytes shortMix = {'M',  'T',  'h', 'd', 0,    0,    0,    6,  0, 0, 0,
                          1,    0,    96,  'M', 'T',  'r',  'k',  0,  0, 0, 9,
                          0x00, 0x90, 60,  100, 0x81, 0x00, 0x80, 60, 0};
  Write(shortMix);
  ASSERT_EQ(OpenMixFile(song->mix, path), MixOpen::ok);
  // Shorter than one bar, so there is no whole bar to repeat, and both the loop length and the
  // loop count stay 0.
  EXPECT_EQ(song->mix.Track()->loopLength, 0u);
  EXPECT_EQ(song->mix.Track()->loops, 0u);
  Write(Corpus("no-tracks.mid"));
  ASSERT_EQ(OpenMixFile(song->mix, path), MixOpen::ok);
  ASSERT_NE(song->mix.Track(), nullptr);
  // A file without tracks still opens with a track, holding 4 bytes of MIDI data rather than none.
  EXPECT_EQ(song->mix.Track()->midiData.Size(), 4u);
}

TEST_F(MixFileTest, RefusedFilesSayWhyAndLeaveTheMixAsItWas) {
  const struct {
    const char* what;
    Bytes file;  // empty: no file at all
    bool demoMix;
    MixOpen result;
    std::string text, caption;
  } cases[] = {
      {"no such file", {}, false, MixOpen::cannotOpen, path, "Can't Open File"},
      {"two tracks", Corpus("mido-format1-two-tracks.mid"), false, MixOpen::tooManyTracks,
       "More than 1 track in MIDI file.", "Dravik95 Demo Version 2.10"},
      {"cut short", Corpus("cut-inside-a-note.mid"), false, MixOpen::unreadable,
       "Error parsing Midi File", "Dravik95 Demo Version 2.10"},
      {"cut short while the demo mix is the mix", Corpus("cut-inside-a-note.mid"), true,
       MixOpen::unreadable, "Error parsing Midi File", "Dravik95 Demo Version 2.10"},
      {"a header cut after a count of two tracks",
       Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 1}, false, MixOpen::tooManyTracks,
       "More than 1 track in MIDI file.", "Dravik95 Demo Version 2.10"},
      {"a song file",
       Bytes{0x01, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x06, 0x00, 'C', 'S', 'o', 'n', 'g'}, false,
       MixOpen::unreadable, "Error parsing Midi File", "Dravik95 Demo Version 2.10"},
      {"a sound file",
       Bytes{'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}, false,
       MixOpen::unreadable, "Error parsing Midi File", "Dravik95 Demo Version 2.10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken for each case, because a case may change which track is the mix.
    CTrack* before = song->mix.Track();
    if (c.demoMix) {
      // Not owned: the demo track belongs to the song, and a refused open must leave it as the
      // mix.
      song->mix.Set(&song->demoMixTrack, false);
      before = &song->demoMixTrack;
    }
    // Removed first, so the no-file case really finds no file and no case reads what an earlier
    // case wrote.
    std::remove(path.c_str());
    if (!c.file.empty()) Write(c.file);
    // Counted after the write and any Set, so only blocks that OpenMixFile itself makes are
    // compared.
    const std::size_t blocks = memory.LiveBlocks();

    const MixOpen result = OpenMixFile(song->mix, path);
    EXPECT_EQ(result, c.result);
    // For cannotOpen the text is the path itself, with its own caption; every other refusal shares
    // the demo-version caption.
    const MixMessage message = MixOpenMessage(result, path);
    EXPECT_EQ(message.text, c.text);
    EXPECT_EQ(message.caption, c.caption);
    EXPECT_EQ(song->mix.Track(), before);
    // No case may change the file name, not even the one that first makes the demo track the mix.
    EXPECT_EQ(song->mix.fileName, "old.mid");
    EXPECT_EQ(memory.LiveBlocks(), blocks) << "nothing made for the refused file is kept";
  }
}

TEST_F(MixFileTest, AFullHeapWhileReadingLeavesNoMixAndNoBuffer) {
  Bytes events;
  // 400 events of 4 bytes each make 1600 bytes of track data. The chunk length below gives that
  // size high byte first.
  for (int i = 0; i < 400; ++i) events.insert(events.end(), {0x01, 0x90, 60, 100});
  const auto n = static_cast<std::uint32_t>(events.size());
  Bytes file = {'M',
                'T',
                'h',
                'd',
                0,
                0,
                0,
                6,
                0,
                0,
                0,
                1,
                1,
                0xE0,
                'M',
                'T',
                'r',
                'k',
                static_cast<std::uint8_t>(n >> 24),
                static_cast<std::uint8_t>(n >> 16),
                static_cast<std::uint8_t>(n >> 8),
                static_cast<std::uint8_t>(n)};
  file.insert(file.end(), events.begin(), events.end());
  Write(file);
  // The pool limit is set below the 1600 event bytes, so the heap runs out partway through reading
  // the track.
  memory.limit = 1024;
  EXPECT_EQ(OpenMixFile(song->mix, path), MixOpen::unreadable);
  EXPECT_EQ(song->mix.Track(), old);
  // The one block left is the SetUp track, still the mix, so everything the failed read allocated
  // was freed.
  EXPECT_EQ(memory.LiveBlocks(), 1u) << "only the old mix's buffer";
}

}  // namespace
