/*
 * Tests CMidiFile reading Standard MIDI Files into a CMemMidiFile track: ReadHeader first, then
 * ReadTrackInto, each answering kOk or kFailed. Helpers build header and track chunks byte by
 * byte, and the fixture writes them to a per-process path, reads them and lists the stored events.
 * Channel messages are kept at absolute times, while system exclusive and meta events are dropped.
 * Broken or cut files, read errors and a full heap all answer kFailed instead of throwing.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/Exceptions.h"
#include "midi/MemMidiFile.h"
#include "midi/MidiFile.h"
#include "tests/support/SongPoolFixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Concatenates two byte vectors; `a` is taken by value so the result can be built in it.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Builds a header chunk with format 0, the given track count and ppq in big-endian order. Any
// `extra` bytes follow the six standard ones, and the length byte counts them too.
Bytes Header(std::uint16_t ntrks = 1, std::uint16_t ppq = 480, Bytes extra = {}) {
  const auto length = static_cast<std::uint8_t>(6 + extra.size());
  return Bytes{'M',
               'T',
               'h',
               'd',
               0,
               0,
               0,
               length,
               0,
               0,
               static_cast<std::uint8_t>(ntrks >> 8),
               static_cast<std::uint8_t>(ntrks),
               static_cast<std::uint8_t>(ppq >> 8),
               static_cast<std::uint8_t>(ppq)} +
         extra;
}

// Builds a track chunk: the four tag characters, the big-endian event byte count, then the events.
Bytes Track(const Bytes& events, const char* tag = "MTrk") {
  const auto n = static_cast<std::uint32_t>(events.size());
  return Bytes{static_cast<std::uint8_t>(tag[0]),  static_cast<std::uint8_t>(tag[1]),
               static_cast<std::uint8_t>(tag[2]),  static_cast<std::uint8_t>(tag[3]),
               static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
               static_cast<std::uint8_t>(n >> 8),  static_cast<std::uint8_t>(n)} +
         events;
}

class MidiFileTest : public SongPoolTest {
 protected:
  void TearDown() override {
    // The temporary file is removed after every test, whether or not it was written.
    std::remove(path.c_str());
    SongPoolTest::TearDown();
  }
  // Reads `bytes` as a file: the reader's result; the events land in `track`.
  int Read(const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return ReadFile(path);
  }
  int ReadFile(const std::string& name) {
    // The track is cleared so that events from an earlier read in the same test do not remain.
    track.Reset();
    CMidiFile file;
    EXPECT_TRUE(file.Open(name, CFile::Mode::read));
    // On a header failure the format, ntrks and ppq fields are not updated.
    if (int r = file.ReadHeader(); r != CMidiFile::kOk) return r;
    format = file.GetFormat();
    ntrks = file.GetNtrks();
    ppq = file.GetPpq();
    // One call reads every track the header announces into the same buffer.
    const int result = file.ReadTrackInto(track);
    endTime = file.GetEndTime();
    return result;
  }
  // (time, status, data 1, data 2) of every stored event.
  using EventList = std::vector<std::vector<std::uint32_t>>;
  EventList Events() {
    std::vector<std::vector<std::uint32_t>> events;
    if (track.BeginRead() != CMemMidiFile::kOk) return events;
    std::uint32_t time;
    std::uint8_t m[3];
    while (track.ReadEvent(time, m) == CMemMidiFile::kOk)
      events.push_back({time, m[0], m[1], m[2]});
    return events;
  }

  // The process id in the name keeps test processes running at once from sharing a file.
  std::string path = "/tmp/dravik-midifile-" + std::to_string(::getpid()) + ".mid";
  CMemMidiFile track;
  std::int16_t format = 0, ntrks = 0, ppq = 0;
  std::uint32_t endTime = 0;
};

TEST_F(MidiFileTest, ChannelMessagesBecomeEventsAtAbsoluteTimes) {
  const Bytes events = {0x00, 0x93, 60,   100,  // note on, channel 3
                        0x83, 0x60, 64,   0,  // running status, 480 later: a note on of velocity 0
                        0x10, 0xC2, 7,        // program change, one data byte
                        0x00, 0xF0, 0x02, 1,    0xF7,       // system exclusive, dropped
                        0x00, 0xFF, 0x03, 0x02, 'h',  'i',  // meta text, dropped
                        0x00, 0xFF, 0x2F, 0x00};
  // The header chunk is 8 bytes long and the track tag is "XXXX"; both are accepted.
  ASSERT_EQ(Read(Header(1, 96, {9, 9}) + Track(events, "XXXX")), CMidiFile::kOk)
      << "unusual tags and a longer header are read all the same";
  EXPECT_EQ(ppq, 96);
  EXPECT_EQ(Events(), (std::vector<std::vector<std::uint32_t>>{
                          {0, 0x93, 60, 100}, {480, 0x93, 64, 0}, {496, 0xC2, 7, 0}}));
  EXPECT_EQ(endTime, 496u);
}

TEST_F(MidiFileTest, BrokenTracksFail) {
  const struct {
    const char* what;
    Bytes events;
  } cases[] = {
      {"data byte without a status", {0x00, 60, 100}},
      {"data after a meta event", {0x00, 0xFF, 0x01, 0x00, 0x00, 60, 100}},
      {"an undefined status", {0x00, 0xF4}},
      {"meta event of 127 data bytes", Bytes{0x00, 0xFF, 0x01, 127} + Bytes(127, 'x')},
      {"cut inside a delta", {0x81}},
      {"cut inside a note", {0x00, 0x90, 60}},
      {"cut inside a system exclusive", {0x00, 0xF0, 0x7F, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The chunk claims more bytes than the file holds, so the end of the file is reached.
    Bytes file = Header() + Track(c.events);
    file[25] += 40;
    EXPECT_EQ(Read(file), CMidiFile::kFailed);
  }
  // Two bytes cannot hold a header, and a cut track tag cannot start a chunk; both fail.
  EXPECT_EQ(Read(Bytes{'M', 'T'}), CMidiFile::kFailed);
  EXPECT_EQ(Read(Header() + Bytes{'M', 'T', 'r'}), CMidiFile::kFailed);
}

TEST_F(MidiFileTest, AMetaEventOf126BytesIsAcceptedAndATrackEndsWithItsLength) {
  // 126 data bytes is accepted, while the 127 case in BrokenTracksFail is refused.
  const Bytes meta = Bytes{0x00, 0xFF, 0x01, 126} + Bytes(126, 'x');
  ASSERT_EQ(Read(Header() + Track(meta + Bytes{0x00, 0x90, 1, 2})), CMidiFile::kOk);
  EXPECT_EQ(Events().size(), 1u);

  // The declared length ends inside the note: it is read to its end, and the track ends.
  Bytes file = Header() + Track(Bytes{0x00, 0x90, 1, 2, 0x00, 0x80, 1, 2});
  // The declared length of 6 ends partway through the second note; that note is still read whole,
  // and then the track stops.
  file[21] = 6;
  ASSERT_EQ(Read(file), CMidiFile::kOk);
  EXPECT_EQ(Events().size(), 2u);
}

namespace fs = std::filesystem;

// DRAVIK_SOURCE_DIR is set by the build, so the corpus is found from any working directory.
const fs::path kMidiCorpus = fs::path(DRAVIK_SOURCE_DIR) / "fuzz" / "corpus" / "midi";

Bytes FileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The mido-format0 file keeps a note on of velocity 0 as status 0x90, not turned into 0x80; the
// end time equals the last event's time.
TEST_F(MidiFileTest, FilesWrittenByAnotherProgramAreRead) {
  // Made with mido (tests/midi/make_mido_files.py); it writes running status.
  const struct {
    const char* file;
    std::int16_t format, ntrks, ppq;
    EventList events;
    std::uint32_t endTime;
  } cases[] = {
      {"mido-format0.mid",
       0,
       1,
       96,
       {{0, 0xC2, 7, 0},
        {0, 0xB2, 7, 100},
        {0, 0x90, 60, 100},
        {48, 0x90, 64, 90},
        {96, 0x90, 60, 0},
        {192, 0x80, 64, 64},
        {392, 0xE1, 0, 0}},
       392},
      {"mido-format1-one-track.mid",
       1,
       1,
       480,
       {{0, 0x99, 36, 127}, {20000, 0xA9, 36, 50}, {20000, 0xD9, 30, 0}, {2020000, 0x89, 36, 0}},
       2020000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(ReadFile((kMidiCorpus / c.file).string()), CMidiFile::kOk);
    EXPECT_EQ(format, c.format);
    EXPECT_EQ(ntrks, c.ntrks);
    EXPECT_EQ(ppq, c.ppq);
    EXPECT_EQ(Events(), c.events);
    EXPECT_EQ(endTime, c.endTime);
  }
}

// Each case also checks the track's length word, which holds the first track chunk's declared
// length: 8 for the two-note chunk, 0 when there is no chunk.
TEST_F(MidiFileTest, HeadersAreTakenAsTheySay) {
  const Bytes noteEvents = {0x00, 0x90, 60, 100, 0x10, 0x80, 60, 0};
  const Bytes note = Track(noteEvents);
  const EventList twoNotes = {{0, 0x90, 60, 100}, {16, 0x80, 60, 0}};
  const struct {
    const char* what;
    Bytes file;
    EventList events;
    std::uint32_t lengthWord;
  } cases[] = {
      {"a track tag that differs", Header() + Track(noteEvents, "XTrk"), twoNotes, 8},
      {"a header of 8 bytes", Header(1, 480, {0xAA, 0xBB}) + note, twoNotes, 8},
      {"no tracks and no track chunk", Header(0), {}, 0},
      {"no tracks before a track chunk", Header(0) + note, {}, 8},
      {"two tracks, read one after the other",
       Header(2) + note + Track({0x05, 0x91, 1, 2}),
       {{0, 0x90, 60, 100}, {16, 0x80, 60, 0}, {5, 0x91, 1, 2}},
       8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Read(c.file), CMidiFile::kOk);
    EXPECT_EQ(Events(), c.events);
    ASSERT_GE(track.Size(), 4u);
    const std::uint8_t* word = track.Data();
    EXPECT_EQ(std::uint32_t{word[0]} << 24 | word[1] << 16 | word[2] << 8 | word[3], c.lengthWord)
        << "the first track chunk's length heads the track";
  }
}

TEST_F(MidiFileTest, AFileThatDoesNotStartWithAHeaderChunkIsRefused) {
  Bytes otherTag = Header() + Track({0x00, 0x90, 60, 100});
  otherTag[0] = 'R';
  EXPECT_EQ(Read(otherTag), CMidiFile::kFailed);
  // A song file and a sound file: not even their track count is taken.
  for (const Bytes& file : {Bytes{'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'W', 'A', 'V', 'E'},
                            Bytes{0x01, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x06, 0x00, 'C', 'S'}}) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    CMidiFile midi;
    ASSERT_TRUE(midi.Open(path, CFile::Mode::read));
    EXPECT_EQ(midi.ReadHeader(), CMidiFile::kFailed);
    EXPECT_EQ(midi.GetNtrks(), 0);
  }
}

TEST_F(MidiFileTest, AHeaderCutInsideItsFieldsKeepsWhatWasRead) {
  const Bytes header = Header(2, 480);
  // The track count sits in bytes 10 and 11, so files cut at 12 or 13 bytes keep the count 2,
  // while shorter ones keep 0.
  for (std::size_t size = 8; size < header.size(); ++size) {
    SCOPED_TRACE(size);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(size));
    CMidiFile midi;
    ASSERT_TRUE(midi.Open(path, CFile::Mode::read));
    EXPECT_EQ(midi.ReadHeader(), CMidiFile::kFailed);
    EXPECT_EQ(midi.GetNtrks(), size >= 12 ? 2 : 0) << "the count is read before the cut";
  }
}

TEST_F(MidiFileTest, EveryPrefixOfAGoodFileIsRefused) {
  for (const char* name : {"mido-format0.mid", "mido-format1-one-track.mid"}) {
    const Bytes whole = FileBytes(kMidiCorpus / name);
    ASSERT_EQ(Read(whole), CMidiFile::kOk) << name;
    // Every strict prefix, the empty file included, must be refused.
    for (std::size_t size = 0; size < whole.size(); ++size) {
      EXPECT_EQ(Read(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size))),
                CMidiFile::kFailed)
          << name << " cut to " << size << " bytes";
    }
  }
}

// A file whose reads fail with an error of the system after `good` bytes.
class FailingMidiFile final : public CMidiFile {
 public:
  explicit FailingMidiFile(std::size_t good) : good_(good) {}
  // Each read takes `count` from the budget. A read asking for more than remains throws
  // CFileException(EIO) before any bytes are read.
  std::size_t Read(void* destination, std::size_t count) override {
    if (count > good_) throw CFileException(EIO);
    good_ -= count;
    return CMidiFile::Read(destination, count);
  }

 private:
  std::size_t good_;
};

TEST_F(MidiFileTest, ReadErrorsAndAFullHeapAreFailuresNotExceptions) {
  const Bytes whole = FileBytes(kMidiCorpus / "mido-format0.mid");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(whole.data()),
             static_cast<std::streamsize>(whole.size()));
  // Each budget short of the whole file fails at some read; the result must be kFailed, with no
  // exception getting out.
  for (std::size_t good = 0; good < whole.size(); ++good) {
    SCOPED_TRACE(good);
    FailingMidiFile file(good);
    ASSERT_TRUE(file.Open(path, CFile::Mode::read));
    int result = CMidiFile::kFailed;
    EXPECT_NO_THROW(result = file.ReadHeader());
    if (result == CMidiFile::kOk) {
      EXPECT_NO_THROW(result = file.ReadTrackInto(track));
    }
    EXPECT_EQ(result, CMidiFile::kFailed);
  }

  // 400 events need more than the 1024 bytes the heap allows.
  Bytes events;
  // 400 events of 4 stored bytes come to 1600 bytes, more than the 1024-byte heap allows, so the
  // buffer cannot grow.
  for (int i = 0; i < 400; ++i) events = events + Bytes{0x01, 0x90, 60, 100};
  memory.limit = 1024;
  EXPECT_EQ(Read(Header() + Track(events)), CMidiFile::kFailed);
  // The failed growth shows one box, and the reader still answers kFailed.
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].caption, "Dravik Error");
}

}  // namespace
