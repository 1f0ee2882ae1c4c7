/*
 * Checks the stored form of a track: a 16-byte data header, the data bytes, then eleven settings
 * bytes, with break and direction tracks appending their own settings and effect settings stored
 * on their own. Each test stores through Stored, loads back through a Loader over those bytes, and
 * checks the fields, the bytes consumed, the song pool's free bytes and the boxes the SongPoolTest
 * fixture records. A load either places the data in a fixed buffer inside the pool, or refuses a
 * capacity the pool cannot give with one box after reading only the header, or throws end-of-file
 * when the stored size runs past the bytes that follow.
 */
#include <gtest/gtest.h>

#include "document/MidiDelay.h"
#include "engine/BreakTrack.h"
#include "engine/DirectionTrack.h"
#include "song/Song.h"
#include "tests/support/ArchiveBytes.h"
#include "tests/support/SongPoolFixture.h"

namespace {

using namespace testing_support;

using TrackFormTest = SongPoolTest;

// The header an empty buffer stores, 16 bytes with the growth step first; the loaders below treat
// exactly this many bytes as the header.
const Bytes kEmptyData = {0x00, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// The eleven settings bytes a new CTrack stores after its data.
const Bytes kDefaultSettings = {0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0};
// What follows a track in a song; a track's buffer may not reach past the end of the file.
const Bytes kRestOfTheSong(4096, 0);

// Writes `count` note-ons at division 480, keys 40 upward at velocity 100, each 120 ticks after
// the last; 50 notes run from key 40 to key 89 and end at tick 5880.
void AddNotes(CMemMidiFile& data, int count) {
  data.BeginWrite(0, 1, 480);
  for (int i = 0; i < count; ++i) {
    const std::uint8_t on[3] = {0x90, static_cast<std::uint8_t>(40 + i), 100};
    data.AddMessage(static_cast<std::uint32_t>(i) * 120, on);
  }
  data.EndWrite();
}

// Copies only the used bytes, so buffers of different capacity compare equal when their data
// match.
Bytes Contents(const CMemMidiFile& data) {
  return Bytes(data.Data(), data.Data() + data.Size());
}

TEST_F(TrackFormTest, AnEmptyTrackIsItsHeaderAndElevenBytesOfSettings) {
  CTrack track;
  const Bytes bytes = Stored([&](CArchive& ar) { track.Persist(ar); });
  EXPECT_EQ(bytes, kEmptyData + kDefaultSettings);

  // The extra byte must still be readable after the load, so the load reads exactly the stored
  // bytes and no more.
  Loader in(bytes + Bytes{0xEE});
  CTrack back;
  const std::size_t before = songPool.BytesLeft();
  back.Persist(in.ar);
  EXPECT_TRUE(back.TrackLoaded());
  EXPECT_TRUE(back.midiData.DataLoaded());
  EXPECT_EQ(back.midiData.Size(), 0u);
  // Empty data takes nothing from the pool.
  EXPECT_EQ(songPool.BytesLeft(), before);
  EXPECT_EQ(in.ar.Load<std::uint8_t>(), 0xEE);
}

TEST_F(TrackFormTest, DataAndSettingsComeBackWithTheBufferInThePool) {
  CTrack track;
  // Fifty notes outgrow the empty buffer, so the stored header carries the grown capacity of 1024
  // that the load checks below.
  AddNotes(track.midiData, 50);
  track.midiChan = 9;
  track.loops = 0;
  track.loopLength = 1920;
  track.chanOverride = 0;
  track.velocityOffset = -12;
  track.ringOnNoteOff = 1;
  track.ringOnStop = 1;
  const Bytes bytes = Stored([&](CArchive& ar) { track.Persist(ar); });
  // Growth step, then capacity and size of the grown buffer.
  ASSERT_GE(bytes.size(), 16u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 6), (Bytes{0x00, 0x04, 0x00, 0x04, 0, 0}));

  Loader in(bytes + kRestOfTheSong);
  CTrack back;
  back.Persist(in.ar);
  ASSERT_TRUE(back.TrackLoaded());
  EXPECT_EQ(Contents(back.midiData), Contents(track.midiData));
  EXPECT_EQ(back.midiData.Capacity(), 1024u);
  // A loaded buffer is marked fixed and lies inside the song pool.
  EXPECT_TRUE(back.midiData.IsFixed());
  EXPECT_TRUE(songPool.Contains(back.midiData.Data()));
  EXPECT_EQ(back.midiData.GetPpq(), 480);
  EXPECT_EQ(back.midiChan, 9);
  EXPECT_EQ(back.loops, 0u);
  EXPECT_EQ(back.loopLength, 1920u);
  EXPECT_EQ(back.chanOverride, 0u);
  EXPECT_EQ(back.velocityOffset, -12);
  EXPECT_EQ(back.ringOnNoteOff, 1u);
  EXPECT_EQ(back.ringOnStop, 1u);
  // Storing the loaded track gives back the same bytes, so no field is lost or reordered in a
  // round trip.
  EXPECT_EQ(Stored([&](CArchive& ar) { back.Persist(ar); }), bytes);
}

TEST_F(TrackFormTest, DataLargerThanThePoolStopsAfterTheHeader) {
  // Sixteen bytes more than the pool holds, so the pool has to refuse it.
  const std::uint32_t capacity = PoolSize() + 16;
  Bytes bytes = {0x00, 0x04};
  // Capacity, then a size of 8, each written low byte first.
  for (std::uint32_t word : {capacity, std::uint32_t{8}}) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
  }
  // The rest of the song holds more bytes than the buffer asks for.
  bytes = bytes + Bytes{0, 0, 1, 0, 0xE0, 0x01} + Bytes(8, 0x55) + kDefaultSettings +
          Bytes(capacity, 0);

  Loader in(bytes);
  CTrack track;
  track.Persist(in.ar);
  EXPECT_FALSE(track.TrackLoaded());
  EXPECT_FALSE(track.midiData.DataLoaded());
  // Only the 16 header bytes are consumed; the data and settings stay unread.
  EXPECT_EQ(in.ar.RemainingBytes(), bytes.size() - 16);
  // The refusal is reported by exactly one box, not by an exception.
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "No more memory available.");
}

// The data size counts against the bytes that follow the header: a size past them throws
// end-of-file before any pool memory is taken, even where the capacity alone would fit.
TEST_F(TrackFormTest, DataBeyondTheRestOfTheFileIsDamage) {
  // 100 bytes of data and the settings; the header's capacity and size vary.
  const struct {
    const char* what;
    std::uint32_t capacity, size;
  } cases[] = {
      {"size beyond the file", 100, 100 + 11 + 1},
      {"size beyond the file, capacity 1", 1, 4096},
      {"size beyond the file and the pool", 100, 0xFFFFFFF0},
  };
  // In each case 100 data bytes and 11 settings bytes follow the header, so a size of 112 is one
  // byte past the file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = {0x00, 0x04};
    for (std::uint32_t word : {c.capacity, c.size}) {
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    }
    bytes = bytes + Bytes{0, 0, 1, 0, 0xE0, 0x01} + Bytes(100, 0x55) + kDefaultSettings;
    // Boxes are cleared per case, so each case must show none of its own.
    boxes.shown.clear();
    const std::size_t before = songPool.BytesLeft();
    Loader in(bytes);
    CTrack track;
    try {
      track.Persist(in.ar);
      ADD_FAILURE() << "no exception";
    } catch (const CArchiveException& e) {
      EXPECT_EQ(e.cause(), CArchiveException::endOfFile);
    }
    EXPECT_EQ(songPool.BytesLeft(), before) << "nothing is taken from the pool";
    EXPECT_TRUE(boxes.shown.empty());
  }
}

// A buffer's room beyond its data is memory, not file: a roomy buffer near the end of a song
// loads and stores again as it was, however little follows it (a song whose later parts
// shrink when stored must load again); a buffer larger than the pool is the pool's to refuse.
TEST_F(TrackFormTest, ABuffersRoomBeyondTheRestOfTheFileIsMemory) {
  // A capacity of 112 is one byte more than follows the header and 8192 is far more; both load and
  // keep their capacity.
  for (const std::uint32_t capacity : {100u + 11 + 1, 8192u}) {
    SCOPED_TRACE(capacity);
    Bytes bytes = {0x00, 0x04};
    for (std::uint32_t word : {capacity, 100u}) {
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    }
    bytes = bytes + Bytes{0, 0, 1, 0, 0xE0, 0x01} + Bytes(100, 0x55) + kDefaultSettings;
    Loader in(bytes);
    CTrack track;
    track.Persist(in.ar);
    EXPECT_TRUE(track.TrackLoaded());
    EXPECT_EQ(track.midiData.Capacity(), capacity);
    EXPECT_EQ(track.midiData.Size(), 100u);
    // Data and settings are all read; the spare room takes no file bytes.
    EXPECT_EQ(in.ar.RemainingBytes(), 0u);
    // The spare capacity is stored again in the header, so the bytes come back unchanged.
    EXPECT_EQ(Stored([&](CArchive& ar) { track.Persist(ar); }), bytes);
  }

  // The same layout with a capacity beyond the pool: unlike a size beyond the file, this is the
  // pool's refusal, shown as a box with no exception.
  Bytes huge = {0x00, 0x04, 0xF0, 0xFF, 0xFF, 0xFF, 100, 0, 0, 0, 0, 0, 1, 0, 0xE0, 0x01};
  huge = huge + Bytes(100, 0x55) + kDefaultSettings;
  Loader in(huge);
  CTrack track;
  track.Persist(in.ar);
  EXPECT_FALSE(track.TrackLoaded());
  EXPECT_EQ(in.ar.RemainingBytes(), huge.size() - 16) << "nothing after the header is read";
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "No more memory available.");
}

// A header capacity of 4, below the data size, is not damage: the loader takes a buffer at least
// as large as the data.
TEST_F(TrackFormTest, ASizeBeyondTheCapacityRaisesTheCapacity) {
  CTrack source;
  AddNotes(source.midiData, 10);
  const Bytes data = Contents(source.midiData);
  Bytes bytes = {0x00, 0x04, 4, 0, 0, 0};  // capacity 4, far below the size
  // The size is the real data length, written low byte first.
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(data.size() >> (8 * i)));
  bytes = bytes + Bytes{0, 0, 1, 0, 0xE0, 0x01} + data + kDefaultSettings;

  Loader in(bytes);
  CTrack track;
  track.Persist(in.ar);
  ASSERT_TRUE(track.TrackLoaded());
  EXPECT_EQ(Contents(track.midiData), data);
  EXPECT_GE(track.midiData.Capacity(), data.size());
}

// A break track adds three bytes (stopSongTrack, reserved1, reserved2) and sixteen stopLoops
// bytes; here entries 0 and 15 are 1.
TEST_F(TrackFormTest, BreakAndDirectionTracksAppendTheirSettings) {
  CBreakTrack breakTrack;
  breakTrack.stopSongTrack = 1;
  breakTrack.reserved1 = 2;
  breakTrack.reserved2 = 3;
  breakTrack.stopLoops[0] = 1;
  breakTrack.stopLoops[15] = 1;
  Bytes bytes = Stored([&](CArchive& ar) { breakTrack.Persist(ar); });
  Bytes tail{1, 2, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(bytes, kEmptyData + kDefaultSettings + tail);
  Loader breakIn(bytes);
  CBreakTrack breakBack;
  breakBack.Persist(breakIn.ar);
  EXPECT_EQ(breakBack.stopSongTrack, 1u);
  EXPECT_EQ(breakBack.stopLoops[15], 1);

  CDirectionTrack loop;
  // A new direction track is named "unnamed".
  EXPECT_EQ(loop.name, "unnamed");
  loop.name = "bass";
  loop.loopIndex = 3;
  loop.trackType = TrackType{4};
  loop.reserved1 = 0x11;
  loop.reserved2 = 0x22;
  loop.companionMode = CompanionMode{5};
  loop.stopGroup[1] = 0x0102;
  loop.stopGroup[15] = 1;
  bytes = Stored([&](CArchive& ar) { loop.Persist(ar); });
  // loopIndex, trackType, reserved1, reserved2 and companionMode follow as two bytes each, low
  // byte first, holding the values set above.
  tail = Bytes{4} + Text("bass") + Bytes{3, 0, 4, 0, 0x11, 0, 0x22, 0, 5, 0} +
         Bytes{240, 0, 0, 0, 240, 0, 0, 0, 120, 0, 0, 0, 0xC0, 0x03, 0, 0, 0, 0, 2, 1};
  // The stopGroup entries take two bytes each, low byte first: 2, 1 is the 0x0102 of entry 1,
  // these 26 zero bytes are entries 2 to 14, and the 1, 0 after them is entry 15.
  tail.resize(tail.size() + 26, 0);
  tail = tail + Bytes{1, 0};
  EXPECT_EQ(bytes, kEmptyData + kDefaultSettings + tail);

  Loader in(bytes);
  CDirectionTrack back;
  back.Persist(in.ar);
  EXPECT_EQ(back.name, "bass");
  EXPECT_EQ(back.companionMode, CompanionMode{5});
  EXPECT_EQ(back.stopGroup[1], 0x0102);
  EXPECT_EQ(back.stopGroup[15], 1);
  // phraseGap was never set, so its default survives the round trip.
  EXPECT_EQ(back.phraseGap, 960u);
}

// Effect settings store 16 bytes of defaults followed by 38 zero bytes.
TEST_F(TrackFormTest, EffectSettingsHaveTheirDefaultsAndOrder) {
  CMidiDelay settings;
  Bytes bytes = Stored([&](CArchive& ar) { settings.Persist(ar); });
  Bytes expected = {0, 0, 10, 0, 0, 0, 0x52, 0xB8, 0x7E, 0x3F, 2, 0, 0, 0, 0, 0x42};
  expected.resize(expected.size() + 32 + 6, 0);
  EXPECT_EQ(bytes, expected);

  settings.pitchHeld = 1;
  settings.voiceLimit = 0.5f;
  settings.reserved2[7] = 9;
  settings.pitchShiftEnabled = 1;
  settings.pitchShiftSteps = -12;
  // Changed fields, one reserved byte among them, must come back exactly, and the load must
  // consume every stored byte.
  bytes = Stored([&](CArchive& ar) { settings.Persist(ar); });
  Loader in(bytes);
  CMidiDelay back;
  back.Persist(in.ar);
  EXPECT_EQ(back.pitchHeld, 1);
  EXPECT_EQ(back.voiceLimit, 0.5f);
  EXPECT_EQ(back.reserved2[7], 9);
  EXPECT_EQ(back.pitchShiftEnabled, 1u);
  EXPECT_EQ(back.pitchShiftSteps, -12);
  EXPECT_EQ(in.ar.RemainingBytes(), 0u);
}

}  // namespace
