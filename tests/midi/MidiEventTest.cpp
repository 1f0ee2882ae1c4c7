/*
 * Tests CMidiEvent. Messages of up to three bytes are held inline, and longer ones are copied into
 * the song pool. GetBytes copies exactly GetLength bytes. Describe turns a message into text in a
 * fixed-size buffer. Dump, for an event and for a CMidiEventList, prints one line per event. The
 * SongPoolTest fixture supplies songPool, whose BytesLeft shows whether an event took pool memory.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "archive/Exceptions.h"
#include "midi/MidiEvent.h"
#include "midi/MidiEventList.h"
#include "tests/support/SongPoolFixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Sets bytes before time; SetBytes chooses inline or pool storage from the byte count.
CMidiEvent MakeEvent(const Bytes& bytes, std::uint32_t time = 0) {
  CMidiEvent event;
  event.SetBytes(static_cast<std::int16_t>(bytes.size()), bytes.data());
  event.SetTime(time);
  return event;
}

std::string Describe(const CMidiEvent& event) {
  // Exactly the documented size, so that a write past it is caught by the sanitizers.
  std::array<char, CMidiEvent::kDescriptionSize> text;
  text.fill('#');
  event.Describe(text.data());
  // The string stops at the first NUL that Describe wrote.
  return text.data();
}

// The bytes GetBytes copies, read from a buffer filled with a marker so that a copy longer
// than the answered count shows.
Bytes CopiedBytes(const CMidiEvent& event, std::size_t room = 16) {
  // The buffer is filled with 0xEE, so any byte past the answered count that is not 0xEE was
  // overwritten by GetBytes.
  Bytes out(room, 0xEE);
  const std::int16_t count = event.GetBytes(out.data());
  // A negative count is treated as zero, so nothing is taken as copied.
  for (std::size_t i = count > 0 ? static_cast<std::size_t>(count) : 0; i < room; ++i) {
    EXPECT_EQ(out[i], 0xEE) << "byte " << i << " written beyond the answered count";
  }
  out.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  return out;
}

using MidiEventTest = SongPoolTest;

TEST_F(MidiEventTest, InitClearsBytesLengthTimeAndLongData) {
  const Bytes sysex = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0xF7};
  CMidiEvent event = MakeEvent(sysex, 960);
  ASSERT_EQ(event.GetLength(), 6);

  // Init clears a pool-held message as well: length, time and status all go back to zero.
  event.Init();
  EXPECT_EQ(event.GetLength(), 0);
  EXPECT_EQ(event.GetTime(), 0u);
  EXPECT_EQ(event.GetStatus(), 0);
  EXPECT_TRUE(CopiedBytes(event).empty());
  EXPECT_EQ(Describe(event), "undefined MIDI message");

  // Inline bytes were zeroed too: a status alone shows zero data bytes.
  event.SetStatus(0x90);
  EXPECT_EQ(Describe(event), "0 Chan 0 NoteOn Key 0 Vel 0");
}

// SetStatus, SetData1 and SetData2 fill the inline bytes but never set the length, so GetBytes
// copies nothing even though Describe shows them.
TEST_F(MidiEventTest, ByteSettersLeaveLengthAtZeroSoNoBytesAreCopied) {
  CMidiEvent event;
  event.SetStatus(0x93);
  event.SetData1(60);
  event.SetData2(100);
  event.SetTime(480);

  EXPECT_EQ(event.GetLength(), 0);
  EXPECT_EQ(event.GetStatus(), 0x93);
  EXPECT_TRUE(CopiedBytes(event).empty());
  EXPECT_EQ(Describe(event), "480 Chan 3 NoteOn Key 60 Vel 100");
}

TEST_F(MidiEventTest, ShortMessagesAreHeldInlineWithTheirLength) {
  const std::size_t poolLeft = songPool.BytesLeft();
  CMidiEvent event = MakeEvent({0x93, 60, 100});
  EXPECT_EQ(event.GetLength(), 3);
  EXPECT_EQ(CopiedBytes(event), (Bytes{0x93, 60, 100}));

  // A two-byte message replaces the first two bytes and leaves the third as it was.
  event.SetBytes(2, Bytes{0x84, 61}.data());
  EXPECT_EQ(event.GetLength(), 2);
  EXPECT_EQ(CopiedBytes(event), (Bytes{0x84, 61}));
  EXPECT_EQ(Describe(event), "0 Chan 4 NoteOff Key 61 Vel 100");

  // Pool use is measured before and after, so any allocation for a short message would show.
  EXPECT_EQ(songPool.BytesLeft(), poolLeft) << "inline messages must not take pool memory";
}

TEST_F(MidiEventTest, LongMessagesAreCopiedIntoThePool) {
  Bytes sysex = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  const std::size_t poolLeft = songPool.BytesLeft();
  CMidiEvent event = MakeEvent(sysex);
  // Zeroing the source afterward shows that the event does not point at the caller's bytes.
  sysex.assign(sysex.size(), 0);  // the event keeps its own copy

  EXPECT_EQ(event.GetLength(), 6);
  EXPECT_EQ(event.GetStatus(), 0xF0);
  EXPECT_EQ(CopiedBytes(event), (Bytes{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
  // At least the six message bytes were taken from the pool.
  EXPECT_LE(songPool.BytesLeft() + 6, poolLeft);

  // Going back to a short message uses the inline bytes again.
  event.SetBytes(3, Bytes{0xB1, 7, 90}.data());
  EXPECT_EQ(CopiedBytes(event), (Bytes{0xB1, 7, 90}));
}

TEST_F(MidiEventTest, LongMessageWithoutPoolRoomRaisesAndKeepsTheEvent) {
  CMidiEvent event = MakeEvent({0x90, 60, 100}, 10);
  // Taking all the remaining pool bytes leaves no room for any long message.
  ASSERT_NE(songPool.VAlloc(songPool.BytesLeft()), nullptr);

  const Bytes sysex = {0xF0, 1, 2, 3, 0xF7};
  // SetBytes raises before changing anything, so the event keeps its length and its three inline
  // bytes.
  EXPECT_THROW(event.SetBytes(5, sysex.data()), CMemoryException);
  EXPECT_EQ(event.GetLength(), 3);
  EXPECT_EQ(CopiedBytes(event), (Bytes{0x90, 60, 100}));
}

struct DescribeCase {
  Bytes bytes;
  std::uint32_t time;
  const char* text;
};

// Each case is built with MakeEvent, so the length matches the byte count. Meta descriptions print
// the length less two: six bytes give Meta(4), and a lone 0xFF gives 1 - 2 = -1.
TEST_F(MidiEventTest, DescribesEveryKindOfMessage) {
  // 300 characters of meta text overflow the description buffer.
  const std::string longText(300, 'x');
  Bytes longMeta = {0xFF, 0x05};
  longMeta.insert(longMeta.end(), longText.begin(), longText.end());
  const std::string longPrefix = "Meta(300): type: 5, ";

  const DescribeCase cases[] = {
      {{0x00, 1, 2}, 5, "undefined MIDI message"},
      {{0x7F, 1, 2}, 5, "undefined MIDI message"},
      {{0x80, 60, 64}, 960, "960 Chan 0 NoteOff Key 60 Vel 64"},
      {{0x93, 60, 100}, 480, "480 Chan 3 NoteOn Key 60 Vel 100"},
      {{0xA2, 61, 33}, 7, "7 Chan 2 PolyAftertouch Key 61 Vel 33 "},
      {{0xBF, 7, 127}, 0, "0 Chan 15 ControlChange Controller 7 Val 127"},
      {{0xC5, 19}, 12, "12 Chan 5 ProgramChange Patch 19"},
      {{0xD9, 88}, 12, "12 Chan 9 ChannelAftertouch Val 88"},
      {{0xE1, 0x40, 0x01}, 3, "3 Chan 1 PitchChange hi 64 lo 1"},
      // Ticks are shown as a signed 32-bit number.
      {{0x90, 1, 2}, 0xFFFFFFFF, "-1 Chan 0 NoteOn Key 1 Vel 2"},
      {{0x90, 1, 2}, 0x80000000, "-2147483648 Chan 0 NoteOn Key 1 Vel 2"},
      {{0xF0, 0x43, 0x12, 0x00, 0xF7}, 0, "Sysex "},
      {{0xF1, 0x10}, 0, "F1"},
      {{0xF2, 0x05, 0x02}, 0, "SongPos lsb: 5 msb: 2"},
      {{0xF3, 9}, 0, "SongSelect Song 9"},
      {{0xF4}, 0, "F4"},
      {{0xF5}, 0, "F5"},
      {{0xF6}, 0, "TuneRequest"},
      {{0xF7}, 0, "EOX "},
      {{0xF8}, 0, "F8"},
      {{0xF9}, 0, "F9"},
      {{0xFA}, 0, "FA"},
      {{0xFB}, 0, "FB"},
      {{0xFC}, 0, "FC"},
      {{0xFD}, 0, "FD"},
      {{0xFE}, 0, "FE"},
      // A text meta event shows its characters; the count is the length less two.
      {{0xFF, 0x03, 'B', 'a', 's', 's'}, 0, "Meta(4): type: 3, Bass"},
      {{0xFF, 0x01, 'h', 'i'}, 0, "Meta(2): type: 1, hi"},
      {{0xFF, 0x07, 'c', 'u', 'e'}, 0, "Meta(3): type: 7, cue"},
      // Other meta types show no characters, nor does a meta held inline.
      {{0xFF, 0x51, 0x07, 0xA1, 0x20}, 0, "Meta(3): type: 81, "},
      {{0xFF, 0x08, 'a', 'b'}, 0, "Meta(2): type: 8, "},
      {{0xFF, 0x01, 'z'}, 0, "Meta(1): type: 1, "},
      {{0xFF}, 0, "Meta(-1): type: 0, "},
  };
  for (const DescribeCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Describe(MakeEvent(c.bytes, c.time)), c.text);
  }

  // Text longer than the description holds is cut at its end.
  const std::string text = Describe(MakeEvent(longMeta));
  // The text fills the buffer less one byte, which is kept for the terminating NUL.
  EXPECT_EQ(text.size(), CMidiEvent::kDescriptionSize - 1);
  EXPECT_EQ(text, longPrefix + longText.substr(0, text.size() - longPrefix.size()));
}

TEST_F(MidiEventTest, DumpOfEventAndListShowsEachEventInOrder) {
  // The class's own operator new places the event in the song pool, as Contains checks.
  CMidiEvent* noteOn = new CMidiEvent;
  CMidiEvent* sysex = new CMidiEvent;
  ASSERT_NE(noteOn, nullptr);
  ASSERT_NE(sysex, nullptr);
  EXPECT_TRUE(songPool.Contains(noteOn));
  noteOn->SetBytes(3, Bytes{0x93, 60, 100}.data());
  noteOn->SetTime(480);
  sysex->SetBytes(5, Bytes{0xF0, 1, 2, 3, 0xF7}.data());
  sysex->SetTime(960);

  std::string one;
  noteOn->Dump(one);
  // Each Dump line reads "Ticks: time | msg(length):" and then the Describe text.
  EXPECT_EQ(one, "Ticks: 480 | msg(3):480 Chan 3 NoteOn Key 60 Vel 100\n");

  CMidiEventList list;
  std::string empty;
  list.Dump(empty);
  EXPECT_EQ(empty, "");

  // The list dumps in the order events were added, not in time order: 960 comes before 480.
  list.Add(sysex);
  list.Add(noteOn);
  std::string all;
  list.Dump(all);
  EXPECT_EQ(all,
            "Ticks: 960 | msg(5):Sysex \n"
            "Ticks: 480 | msg(3):480 Chan 3 NoteOn Key 60 Vel 100\n");
}

}  // namespace
