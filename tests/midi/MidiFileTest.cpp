#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "midi/MemMidiFile.h"
#include "midi/MidiFile.h"
#include "tests/support/SongPoolFixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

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
    std::remove(path.c_str());
    SongPoolTest::TearDown();
  }
  // Reads `bytes` as a file: the reader's result; the events land in `track`.
  int Read(const Bytes& bytes) {
    track.Reset();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    CMidiFile file;
    EXPECT_TRUE(file.Open(path, CFile::Mode::read));
    if (int r = file.ReadHeader(); r != CMidiFile::kOk) return r;
    ppq = file.GetPpq();
    const int result = file.ReadTrackInto(track);
    endTime = file.GetEndTime();
    return result;
  }
  // (time, status, data 1, data 2) of every stored event.
  std::vector<std::vector<std::uint32_t>> Events() {
    std::vector<std::vector<std::uint32_t>> events;
    if (track.BeginRead() != CMemMidiFile::kOk) return events;
    std::uint32_t time;
    std::uint8_t m[3];
    while (track.ReadEvent(time, m) == CMemMidiFile::kOk)
      events.push_back({time, m[0], m[1], m[2]});
    return events;
  }

  std::string path = "/tmp/dravik-midifile-" + std::to_string(::getpid()) + ".mid";
  CMemMidiFile track;
  std::int16_t ppq = 0;
  std::uint32_t endTime = 0;
};

TEST_F(MidiFileTest, ChannelMessagesBecomeEventsAtAbsoluteTimes) {
  const Bytes events = {0x00, 0x93, 60,   100,  // note on, channel 3
                        0x83, 0x60, 64,   0,  // running status, 480 later: a note on of velocity 0
                        0x10, 0xC2, 7,        // program change, one data byte
                        0x00, 0xF0, 0x02, 1,    0xF7,       // system exclusive, dropped
                        0x00, 0xFF, 0x03, 0x02, 'h',  'i',  // meta text, dropped
                        0x00, 0xFF, 0x2F, 0x00};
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
  EXPECT_EQ(Read(Bytes{'M', 'T'}), CMidiFile::kFailed);
  EXPECT_EQ(Read(Header() + Bytes{'M', 'T', 'r'}), CMidiFile::kFailed);
}

TEST_F(MidiFileTest, AMetaEventOf126BytesIsAcceptedAndATrackEndsWithItsLength) {
  const Bytes meta = Bytes{0x00, 0xFF, 0x01, 126} + Bytes(126, 'x');
  ASSERT_EQ(Read(Header() + Track(meta + Bytes{0x00, 0x90, 1, 2})), CMidiFile::kOk);
  EXPECT_EQ(Events().size(), 1u);

  // The declared length ends inside the note: it is read to its end, and the track ends.
  Bytes file = Header() + Track(Bytes{0x00, 0x90, 1, 2, 0x00, 0x80, 1, 2});
  file[21] = 6;
  ASSERT_EQ(Read(file), CMidiFile::kOk);
  EXPECT_EQ(Events().size(), 2u);
}

}  // namespace
