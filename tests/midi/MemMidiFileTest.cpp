/*
 * Tests the in-memory track buffer CMemMidiFile, which holds a 4-byte big-endian length word
 * followed by events, each stored as a variable-length absolute time and exactly three message
 * bytes. Writing goes BeginWrite, then AddMessage or AddEvent, then EndWrite, which fills in the
 * length word. Reading goes BeginRead, then ReadEvent until it stops answering kOk. The
 * SongPoolTest fixture supplies counted heap memory (memory), the song pool (songPool) and
 * recorded message boxes (boxes), so tests can check growth, failure and release.
 * WriteMidiFileTest saves the track as a Standard MIDI File in a fresh directory and checks the
 * exact bytes, and that a failed save keeps the old file.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/Exceptions.h"
#include "midi/MemMidiFile.h"
#include "midi/MidiEvent.h"
#include "platform/fake/FaultyFileOperations.h"
#include "tests/support/SongPoolFixture.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// One decoded event in the shape ReadEvent fills: the tick time and the three stored message
// bytes.
struct Message {
  std::uint32_t time;
  std::uint8_t bytes[3];
};

// Copies the whole used buffer, length word included, so tests can compare raw storage byte for
// byte.
Bytes Contents(const CMemMidiFile& file) {
  return Bytes(file.Data(), file.Data() + file.Size());
}

// Every event from the start of the track.
std::vector<Message> ReadAll(CMemMidiFile& file) {
  std::vector<Message> events;
  // BeginRead answers an error on a buffer with no events, so an unwritten or empty track gives an
  // empty list.
  if (file.BeginRead() != CMemMidiFile::kOk) return events;
  Message m;
  while (file.ReadEvent(m.time, m.bytes) == CMemMidiFile::kOk) events.push_back(m);
  return events;
}

// Matches both the time and all three bytes; `bytes` is taken as a Bytes, for example Bytes{0x90,
// 1, 2}.
MATCHER_P2(IsMessage, time, bytes, "") {
  return arg.time == time && Bytes(arg.bytes, arg.bytes + 3) == Bytes(bytes);
}

class MemMidiFileTest : public SongPoolTest {
 protected:
  // AddMessage reads exactly three bytes, so shorter vectors are stopped here. A failed ASSERT
  // only leaves this helper, and the calling test goes on.
  void Add(std::uint32_t time, Bytes bytes) {
    ASSERT_EQ(bytes.size(), 3u);
    ASSERT_EQ(file.AddMessage(time, bytes.data()), 0);
  }

  // Shared by each loop pass in a test; each BeginWrite discards what an earlier pass stored.
  CMemMidiFile file;
};

// Each 7-bit group is written high group first, and every byte but the last has its top bit set.
// For 480 = 3 * 128 + 96, the groups 3 and 0x60 give 0x83 0x60.
TEST_F(MemMidiFileTest, VariableLengthQuantities) {
  const struct {
    std::uint32_t value;
    Bytes encoded;
  } cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x81, 0x00}},
      {480, {0x83, 0x60}},
      {0x3FFF, {0xFF, 0x7F}},
      {0x4000, {0x81, 0x80, 0x00}},
      {0x1FFFFF, {0xFF, 0xFF, 0x7F}},
      {0x200000, {0x81, 0x80, 0x80, 0x00}},
      {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
      // Bits above 27 are dropped.
      {0x10000000, {0x00}},
      {0xF0000080, {0x81, 0x00}},
      {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Four bytes are enough, because only the low 28 bits are ever encoded; 0xF0000080 keeps 0x80
    // = 128 and encodes as 0x81 0x00.
    std::uint8_t out[4] = {};
    const std::size_t n = CMemMidiFile::EncodeVarLen(c.value, out);
    EXPECT_EQ(Bytes(out, out + n), c.encoded);

    // The same quantity stored in a track reads back as its low 28 bits.
    file.BeginWrite(0, 1, 96);
    Add(c.value, {0x90, 1, 2});
    // The length word stays zero because EndWrite is not called in this loop.
    Bytes expected = {0, 0, 0, 0};
    expected.insert(expected.end(), c.encoded.begin(), c.encoded.end());
    expected.insert(expected.end(), {0x90, 1, 2});
    EXPECT_EQ(Contents(file), expected);
    EXPECT_THAT(ReadAll(file),
                ::testing::ElementsAre(IsMessage(c.value & 0x0FFFFFFF, Bytes{0x90, 1, 2})));
  }
}

// BeginWrite drops the earlier event and stores only the header fields plus a zeroed length word.
TEST_F(MemMidiFileTest, WritesLengthWordThenEvents) {
  Add(5, {0x90, 1, 2});  // left over from an earlier take
  ASSERT_EQ(file.BeginWrite(1, 2, 480), 0);
  EXPECT_EQ(file.GetFormat(), 1);
  EXPECT_EQ(file.GetNtrks(), 2);
  EXPECT_EQ(file.GetPpq(), 480);
  // Position 4 is just past the length word, where the first event goes.
  EXPECT_EQ(file.Position(), 4u);
  EXPECT_EQ(Contents(file), (Bytes{0, 0, 0, 0}));

  Add(0, {0xB0, 7, 100});
  Add(480, {0x93, 60, 100});
  // EndWrite stores the number of bytes after the length word and leaves the position back at 4.
  ASSERT_EQ(file.EndWrite(), 0);
  EXPECT_EQ(file.Position(), 4u);
  // 9 = (1 delta byte + 3) for time 0 plus (2 delta bytes + 3) for time 480, encoded 0x83 0x60.
  EXPECT_EQ(Contents(file), (Bytes{0, 0, 0, 9,          //
                                   0x00, 0xB0, 7, 100,  //
                                   0x83, 0x60, 0x93, 60, 100}));

  std::string dump;
  // Dump shows only the header fields, not the events.
  file.Dump(dump);
  EXPECT_EQ(dump, "CMemMidiFile:Format: 1 Ntrks: 2 ppq: 480\n");
}

TEST_F(MemMidiFileTest, AddEventStoresExactlyThreeBytes) {
  file.BeginWrite(0, 1, 480);
  CMidiEvent event;
  event.SetBytes(3, Bytes{0x91, 64, 90}.data());
  event.SetTime(128);
  ASSERT_EQ(file.AddEvent(event), 0);

  // Two-byte messages get a zero second data byte, whatever the event held before.
  event.SetBytes(2, Bytes{0xC2, 5}.data());
  event.SetTime(130);
  ASSERT_EQ(file.AddEvent(event), 0);
  event.SetBytes(2, Bytes{0xD2, 77}.data());
  ASSERT_EQ(file.AddEvent(event), 0);

  // A longer message is refused and leaves the track as it was.
  const std::size_t size = file.Size();
  event.SetBytes(6, Bytes{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}.data());
  // Six bytes cannot be stored in the fixed three-byte slot, so AddEvent answers -1.
  EXPECT_EQ(file.AddEvent(event), -1);
  EXPECT_EQ(file.Size(), size);
  EXPECT_EQ(file.Position(), size);

  file.EndWrite();
  EXPECT_THAT(ReadAll(file), ::testing::ElementsAre(IsMessage(128u, Bytes{0x91, 64, 90}),
                                                    IsMessage(130u, Bytes{0xC2, 5, 0}),
                                                    IsMessage(130u, Bytes{0xD2, 77, 0})));
}

TEST_F(MemMidiFileTest, ReadingStopsAtTheEndOfTheData) {
  std::uint32_t time = 0;
  std::uint8_t bytes[3];
  // -4 is the end-of-data answer, given here because nothing was ever written.
  EXPECT_EQ(file.BeginRead(), -4) << "never written";
  EXPECT_EQ(file.Position(), 0u);

  file.BeginWrite(0, 1, 480);
  file.EndWrite();
  // A length word with no events after it is treated like no data: the position stays 0.
  EXPECT_EQ(file.BeginRead(), -4) << "length word only";
  EXPECT_EQ(file.Position(), 0u);
  EXPECT_EQ(file.ReadEvent(time, bytes), -4) << "the length word is not an event";

  file.BeginWrite(0, 1, 480);
  Add(10, {0x90, 60, 1});
  Add(20, {0x80, 60, 0});
  file.EndWrite();
  ASSERT_EQ(file.BeginRead(), 0);
  EXPECT_EQ(file.Position(), 4u);
  ASSERT_EQ(file.ReadEvent(time, bytes), 0);
  EXPECT_EQ(time, 10u);
  ASSERT_EQ(file.ReadEvent(time, bytes), 0);
  EXPECT_EQ(time, 20u);
  // After the last event every further read keeps answering -4, rather than reading past the data.
  EXPECT_EQ(file.ReadEvent(time, bytes), -4);
  EXPECT_EQ(file.ReadEvent(time, bytes), -4);
}

TEST_F(MemMidiFileTest, ReadsALentBufferButNeverGrowsIt) {
  // A track cut off inside its second message.
  const Bytes data = {0, 0, 0, 10, 0x83, 0x60, 0x90, 60, 100, 0x87, 0x40, 0x80, 60};
  auto* block = static_cast<std::uint8_t*>(songPool.VAlloc(16));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, data.data(), data.size());
  // The block is capacity 16 with 13 bytes in use; reading is bounded by those 13 bytes, not by
  // the length word.
  file.AttachFixed(block, 16, data.size());

  std::uint32_t time = 0;
  std::uint8_t bytes[3];
  ASSERT_EQ(file.BeginRead(), 0);
  ASSERT_EQ(file.ReadEvent(time, bytes), 0);
  // The first delta 0x83 0x60 decodes to 480.
  EXPECT_EQ(time, 480u);
  EXPECT_EQ(file.ReadEvent(time, bytes), -4) << "fewer than three message bytes left";
  EXPECT_EQ(file.ReadEvent(time, bytes), -4);
}

TEST_F(MemMidiFileTest, WritingPastALentBufferRaises) {
  auto* block = static_cast<std::uint8_t*>(songPool.VAlloc(16));
  ASSERT_NE(block, nullptr);
  // A lent buffer starts empty here, so the length word is written by hand.
  file.AttachFixed(block, 16, 0);
  file.Write("\0\0\0\0", 4);
  Add(0, {0x90, 60, 100});
  Add(1, {0x80, 60, 0});
  // 4 for the length word plus 4 bytes for each of the two one-byte-delta events.
  EXPECT_EQ(file.Size(), 12u);
  const std::uint8_t note[3] = {0x90, 61, 100};
  // Time 200 exceeds 127, so it needs two VLQ bytes.
  EXPECT_THROW(file.AddMessage(200, note), CMemoryException);  // 12 + 2 + 3 > 16
  // The lent block is neither replaced nor counted as heap memory, and no box is shown, unlike
  // failed heap growth.
  EXPECT_EQ(file.Data(), block);
  EXPECT_EQ(file.Capacity(), 16u);
  EXPECT_EQ(memory.reallocations, 0);
  EXPECT_EQ(memory.LiveBlocks(), 0u);
  EXPECT_TRUE(boxes.shown.empty());
}

// FirstNoteOnTime scans from the current read position for a status 0x90 to 0x9F and answers its
// time. With no note on it answers the last event's time, and with nothing left it answers
// kNoNoteOn.
TEST_F(MemMidiFileTest, FirstNoteOnTimeLooksAheadAndKeepsThePosition) {
  const struct {
    const char* name;
    std::vector<Message> events;
    int skip;  // events read before asking
    std::uint32_t expected;
  } cases[] = {
      {"note on after other events",
       {{0, {0xB0, 7, 100}}, {240, {0x95, 60, 1}}, {480, {0x85, 60, 0}}},
       0,
       240},
      {"first note on wins", {{100, {0x90, 60, 1}}, {200, {0x90, 62, 1}}}, 0, 100},
      {"from the current position",
       {{100, {0x90, 60, 1}}, {150, {0xA0, 60, 9}}, {960, {0x9F, 62, 1}}},
       1,
       960},
      {"no note on: last event",
       {{10, {0xB0, 1, 2}}, {20, {0x80, 60, 0}}, {30, {0xA0, 1, 1}}},
       0,
       30},
      {"nothing left", {{10, {0x90, 60, 1}}}, 1, CMemMidiFile::kNoNoteOn},
      {"empty track", {}, 0, CMemMidiFile::kNoNoteOn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    file.BeginWrite(0, 1, 480);
    for (const Message& m : c.events) Add(m.time, Bytes(m.bytes, m.bytes + 3));
    file.EndWrite();
    file.BeginRead();
    std::uint32_t time;
    std::uint8_t bytes[3];
    // Reads `skip` events first, so the scan starts from mid-track, not from the start.
    for (int i = 0; i < c.skip; ++i) ASSERT_EQ(file.ReadEvent(time, bytes), 0);

    // The position is saved to show that the look-ahead restores it.
    const std::size_t position = file.Position();
    EXPECT_EQ(file.FirstNoteOnTime(), c.expected);
    EXPECT_EQ(file.Position(), position);
  }
}

// BeginWrite allocates a 1024-byte heap block, and the buffer grows to 2048 when events outgrow
// it.
TEST_F(MemMidiFileTest, GrowsInStepsAndFreesItsBuffer) {
  {
    CMemMidiFile track;
    track.BeginWrite(0, 1, 480);
    EXPECT_EQ(track.Capacity(), 1024u);
    EXPECT_EQ(memory.LiveBlocks(), 1u);

    // 300 events of 1 + 3 bytes: 1204 bytes in all.
    for (std::uint32_t i = 0; i < 300; ++i) {
      const std::uint8_t note[3] = {0x90, static_cast<std::uint8_t>(i % 128), 64};
      // Times i % 128 stay below 128, so each event takes one delta byte plus three message bytes.
      track.AddMessage(i % 128, note);
    }
    track.EndWrite();
    // 1204 bytes do not fit in 1024, so one growth step to 2048 is needed.
    EXPECT_EQ(track.Capacity(), 2048u);
    EXPECT_EQ(Bytes(track.Data(), track.Data() + 4), (Bytes{0, 0, 0x04, 0xB0}));  // 1200

    const std::vector<Message> events = ReadAll(track);
    ASSERT_EQ(events.size(), 300u);
    EXPECT_THAT(events[299], IsMessage(299u % 128, Bytes{0x90, 299 % 128, 64}));
  }
  // Leaving the scope destroys the track, which must free its heap block.
  EXPECT_EQ(memory.LiveBlocks(), 0u);
}

TEST_F(MemMidiFileTest, FailedGrowthShowsABoxRaisesAndKeepsTheEvents) {
  // The heap refuses anything past 1024 bytes, so the first block fills but can never grow.
  memory.limit = 1024;
  file.BeginWrite(0, 1, 480);
  const std::uint8_t note[3] = {0x90, 60, 100};
  std::size_t stored = 0;
  try {
    for (;; ++stored) file.AddMessage(0, note);
  } catch (const CMemoryException&) {
  }
  // 4 + 255 * 4 = 1024 fills the block exactly, so the 256th event needs growth, which fails.
  EXPECT_EQ(stored, 255u);  // 4 + 255 * 4 = 1024
  // A failed growth shows exactly one box before it raises.
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text,
            "From CMemMF::Realloc -- cannot fullfill GlobalReAlloc() request.");
  EXPECT_EQ(boxes.shown[0].caption, "Dravik Error");

  // The events stored before the failure are kept and can still be closed and read back.
  file.EndWrite();
  EXPECT_EQ(ReadAll(file).size(), stored);
}

TEST_F(MemMidiFileTest, FailedFirstAllocationRaisesWithoutABox) {
  memory.limit = 0;
  // When the first allocation fails, BeginWrite raises without a box and leaves the buffer empty.
  EXPECT_THROW(file.BeginWrite(0, 1, 480), CMemoryException);
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(file.Size(), 0u);
}

// Standard MIDI File output, in a directory of its own for each test.
class WriteMidiFileTest : public MemMidiFileTest {
 protected:
  // mkdtemp replaces the XXXXXX in place, making a unique directory, so each test sees only its
  // own files.
  void SetUp() override {
    MemMidiFileTest::SetUp();
    std::string pattern = (fs::temp_directory_path() / "dravik-midi-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    path = (dir / "take.mid").string();
  }
  void TearDown() override {
    // Everything the test wrote is removed, including files left by a failed save.
    fs::remove_all(dir);
    MemMidiFileTest::TearDown();
  }

  static Bytes ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Only file names are listed; tests compare against one entry or none, so the iteration order
  // does not matter.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
  // The track chunk's data, after checking the header and both chunk lengths.
  Bytes TrackData(const Bytes& smf) {
    EXPECT_GE(smf.size(), 22u);
    if (smf.size() < 22) return {};
    const std::uint32_t length =
        (std::uint32_t{smf[18]} << 24) | (smf[19] << 16) | (smf[20] << 8) | smf[21];
    EXPECT_EQ(length, smf.size() - 22);
    return Bytes(smf.begin() + 22, smf.end());
  }

  fs::path dir;
  std::string path;
};

// The stored absolute times 480 and 960 become deltas of 480 each (0x83 0x60). An end-of-track
// meta event is appended, so the length is 5 + 5 + 4 = 14.
TEST_F(WriteMidiFileTest, NoteOnAndOffGivesTheExactFile) {
  file.BeginWrite(0, 1, 480);
  Add(480, {0x90, 60, 100});
  Add(960, {0x80, 60, 64});
  file.EndWrite();

  ASSERT_EQ(file.WriteMidiFile(path), 0);
  const Bytes expected = {
      'M',  'T',  'h',  'd',  0,   0, 0, 6,  0, 0, 0, 1, 0x01, 0xE0,  // format 0, 1 track, 480 ppq
      'M',  'T',  'r',  'k',  0,   0, 0, 14,                          //
      0x83, 0x60, 0x90, 60,   100,                                    // delta 480
      0x83, 0x60, 0x80, 60,   64,                                     // delta 480
      0x00, 0xFF, 0x2F, 0x00,                                         // end of track
  };
  EXPECT_EQ(ReadFile(path), expected);
  // Only the target name remains, so no temporary file is left next to it.
  EXPECT_EQ(Entries(), std::vector<std::string>{"take.mid"});
}

// Deltas are taken against the latest time written so far, and a time earlier than that gives
// delta 0.
TEST_F(WriteMidiFileTest, DeltasKeepFullStatusAndNeverGoBack) {
  file.BeginWrite(0, 1, 96);
  Add(100, {0x90, 60, 100});
  Add(100, {0x90, 64, 100});  // same status: written again, not run on
  Add(50, {0x80, 60, 0});     // earlier than the one before: delta 0
  Add(150, {0xB1, 7, 90});    // still 50 ticks after the latest time
  Add(0x4096, {0x80, 64, 0});
  file.EndWrite();

  ASSERT_EQ(file.WriteMidiFile(path), 0);
  const Bytes smf = ReadFile(path);
  ASSERT_GE(smf.size(), 14u);
  // Bytes 12 and 13 of the header hold the ppq; 96 is 0x0060.
  EXPECT_EQ(Bytes(smf.begin() + 12, smf.begin() + 14), (Bytes{0x00, 0x60}));
  const Bytes expected = {
      0x64, 0x90, 60,   100,          // delta 100
      0x00, 0x90, 64,   100,          //
      0x00, 0x80, 60,   0,            //
      0x32, 0xB1, 7,    90,           // delta 50
      0x81, 0x80, 0x00, 0x80, 64, 0,  // 0x4096 - 150 = 0x4000
      0x00, 0xFF, 0x2F, 0x00,         //
  };
  EXPECT_EQ(TrackData(smf), expected);
}

TEST_F(WriteMidiFileTest, WritesOnlyWhatAReaderCanTakeBack) {
  // Stored padded to three bytes; in the file a program change and channel pressure have one
  // data byte, or every later event would be read out of step. Messages that are not channel
  // messages cannot be written in three bytes and are left out; data bytes keep to 7 bits.
  file.BeginWrite(0, 1, 480);
  Add(0, {0xC3, 5, 0});
  Add(10, {0xD3, 77, 0});
  // Status 0x00 and 0xF0 are dropped; the next kept event at 20 still gets delta 10 from time 10,
  // so dropped events do not move the time base.
  Add(15, {0x00, 0, 0});
  Add(18, {0xF0, 3, 1});
  Add(20, {0x93, 60, 100});
  Add(25, {0x83, 60, 128});  // a note-off that lets the sound ring on
  file.EndWrite();

  // The velocity 128 is masked to its low 7 bits, which gives 0.
  ASSERT_EQ(file.WriteMidiFile(path), 0);
  const Bytes expected = {
      0x00, 0xC3, 5,           //
      0x0A, 0xD3, 77,          //
      0x0A, 0x93, 60,   100,   //
      0x05, 0x83, 60,   0,     //
      0x00, 0xFF, 0x2F, 0x00,  //
  };
  EXPECT_EQ(TrackData(ReadFile(path)), expected);
}

TEST_F(WriteMidiFileTest, ReplacesAnExistingFileOnlyWithACompleteOne) {
  const Bytes old = {'o', 'l', 'd'};
  std::ofstream(path, std::ios::binary).write("old", 3);

  // With no data, and then with a length word but no events, the save is refused and the existing
  // file stays untouched.
  EXPECT_EQ(file.WriteMidiFile(path), -1) << "never written";
  file.BeginWrite(0, 1, 480);
  file.EndWrite();
  EXPECT_EQ(file.WriteMidiFile(path), -1) << "no events";
  EXPECT_EQ(ReadFile(path), old);

  file.BeginWrite(0, 1, 480);
  Add(0, {0x90, 60, 100});
  file.EndWrite();
  // A save with one event replaces the old contents entirely.
  ASSERT_EQ(file.WriteMidiFile(path), 0);
  const Bytes smf = ReadFile(path);
  EXPECT_EQ(TrackData(smf), (Bytes{0x00, 0x90, 60, 100, 0x00, 0xFF, 0x2F, 0x00}));
  EXPECT_EQ(Entries(), std::vector<std::string>{"take.mid"});
}

TEST_F(WriteMidiFileTest, UnwritableTargetLeavesNothingBehind) {
  file.BeginWrite(0, 1, 480);
  Add(0, {0x90, 60, 100});
  file.EndWrite();

  // The parent directory is missing, so the save fails and nothing is created in the test
  // directory.
  EXPECT_EQ(file.WriteMidiFile((dir / "missing" / "take.mid").string()), -1);
  EXPECT_TRUE(Entries().empty());

  // A directory in the target's place: the new file is written but cannot take its name.
  fs::create_directory(path);
  // The new file is written beside the target, but the final rename fails; the directory stays and
  // the temporary file is removed.
  EXPECT_EQ(file.WriteMidiFile(path), -1);
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(Entries(), std::vector<std::string>{"take.mid"});
}

// Saving over a mix under a failure of each file operation in turn: every write (the writes
// are cut short so that the file takes several), the flush, the close and the rename. Each
// failure answers -1 and leaves the old mix byte for byte, with no temporary file beside it;
// without an old mix it leaves nothing at all.
TEST_F(WriteMidiFileTest, AFailureAtAnyStepKeepsTheOldMix) {
  file.BeginWrite(0, 1, 480);
  // 40 one-delta-byte events take 160 bytes, plus 4 for end of track and 22 for the headers: 186
  // bytes, which needs three writes of at most 64.
  for (std::uint32_t i = 0; i < 40; ++i) Add(i * 120, {0x90, static_cast<std::uint8_t>(i), 100});
  file.EndWrite();
  platform::FaultyFileOperations files;
  // Each write call stores at most 64 bytes, so the save needs several writes.
  files.writeLimit = 64;
  // The faulty file operations take the place of the real ones until `faulty` goes out of scope.
  platform::ScopedServices faulty{{.files = &files}};

  // A save without faults, to count the calls a save makes.
  ASSERT_EQ(file.WriteMidiFile(path), 0);
  // The call names from the clean save give both the list of steps to fail and the count.
  const std::vector<std::string> steps = files.calls;
  EXPECT_EQ(steps.front(), "create");
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "write"), 3) << "a file of three writes";
  EXPECT_EQ(std::vector<std::string>(steps.end() - 3, steps.end()),
            (std::vector<std::string>{"flush", "close", "rename"}));

  const Bytes old = {'M', 'T', 'h', 'd', 'o', 'l', 'd'};
  for (const bool hadOld : {true, false}) {
    // Each call index from 1 to the total is failed once, in turn; failAt counts from 1.
    for (std::size_t n = 1; n <= steps.size(); ++n) {
      SCOPED_TRACE("failing call " + std::to_string(n) + " (" + steps[n - 1] + ")" +
                   (hadOld ? "" : " without an old mix"));
      // Each pass starts from a known state: either the old mix or no file at all.
      fs::remove(path);
      if (hadOld) std::ofstream(path, std::ios::binary).write("MThdold", 7);
      files.calls.clear();
      files.failAt = static_cast<int>(n);
      EXPECT_EQ(file.WriteMidiFile(path), -1);
      // A failed call is recorded with "!" appended, which shows that the fault hit the intended
      // step.
      EXPECT_EQ(files.calls[n - 1], steps[n - 1] + "!");
      if (hadOld) {
        EXPECT_EQ(ReadFile(path), old);
        EXPECT_EQ(Entries(), std::vector<std::string>{"take.mid"});
      } else {
        EXPECT_TRUE(Entries().empty());
      }
    }
  }
}

}  // namespace
