/*
 * Fills a CSong with data in every part and writes a start-up folder from it. BuildSong calls
 * WriteNotes for each track, then adds three samples from MakeSample, effect settings, a picture
 * for each skin slot and the button rectangles. WriteProgramFolder reserves the song pool, then
 * builds, shapes and writes a song. It frees the song before the pool, then writes two plain BMP
 * files.
 */
#include "tests/support/SongBuilder.h"

#include <fstream>
#include <memory>

#include "archive/File.h"
#include "document/Graphic.h"
#include "document/Sample.h"
#include "memory/Pools.h"
#include "tests/support/Bitmaps.h"
#include "tests/support/Samples.h"

namespace testing_support {

void WriteNotes(CMemMidiFile& data, int count, std::uint8_t key, std::uint8_t channel) {
  data.BeginWrite(0, 1, 480);
  for (int i = 0; i < count; ++i) {
    const auto note = static_cast<std::uint8_t>(key + i);
    const std::uint8_t on[3] = {static_cast<std::uint8_t>(0x90 | channel), note, 100};
    const std::uint8_t off[3] = {static_cast<std::uint8_t>(0x80 | channel), note, 64};
    // For count 16 from key 36 on channel 9, note-ons are 0x99 with keys 36 to 51 at ticks 0, 240
    // up to 3600; the last note-off falls at 3700, inside the song track's 3840-tick loop.
    data.AddMessage(static_cast<std::uint32_t>(i) * 240, on);
    data.AddMessage(static_cast<std::uint32_t>(i) * 240 + 100, off);
  }
  data.EndWrite();
}

void BuildSong(CSong& song, std::uint32_t pcmBytes) {
  CGraphic::KeepBitmaps(true);
  WriteNotes(song.songTrack.midiData, 16, 36, 9);
  song.songTrack.loopLength = 3840;
  WriteNotes(song.breakTrack.midiData, 4, 48, 1);
  song.breakTrack.stopSongTrack = 1;
  song.breakTrack.stopLoops[2] = 1;
  for (int i = 0; i < kLoops; ++i) {
    CDirectionTrack& loop = song.directionTracks[i];
    WriteNotes(loop.midiData, 2 + i % 3, static_cast<std::uint8_t>(60 + i), 2);
    loop.name = "loop " + std::to_string(i);
    loop.midiChan = static_cast<std::uint8_t>(i % 16);
    loop.trackType = static_cast<TrackType>(i % 9);
    loop.companionMode = static_cast<CompanionMode>(i % 3);
    loop.stopGroup[(i + 1) % 16] = 1;
    loop.loopLength = 1920;
    WriteNotes(song.companionTracks[i].midiData, 1, static_cast<std::uint8_t>(30 + i), 3);
    song.companionTracks[i].velocityOffset = static_cast<std::int16_t>(i);
  }
  WriteNotes(song.demoMixTrack.midiData, 3, 0);
  song.demoMixTrack.loopLength = 7680;

  song.samples.Add(
      MakeSample({.channel = 2, .lowKey = 60, .highKey = 75, .rootKey = 60, .pcmBytes = pcmBytes}));
  song.samples.Add(
      MakeSample({.channel = 3, .lowKey = 30, .highKey = 45, .pcmBytes = pcmBytes / 10}));
  // This sample has no PCM bytes of its own, yet a data length of 88200 and sharedSample 0 in
  // place of kOwnData.
  song.samples.Add(MakeSample({.channel = 1,
                               .lowKey = 48,
                               .highKey = 52,
                               .pcmBytes = 0,
                               .dataLength = 88200,
                               .sharedSample = 0}));

  song.effectSettings.beatWindow = 12;
  song.effectSettings.voiceLimit = 24.0f;
  song.effectSettings.pitchShiftEnabled = 1;
  song.effectSettings.pitchShiftSteps = -2;

  const auto colours = testbitmaps::DistinctColours(4);
  int k = 0;
  for (CGraphic** slot : song.skin.PictureSlots()) {
    *slot = new CGraphic;
    (*slot)->x = static_cast<std::uint16_t>(k);
    (*slot)->y = static_cast<std::uint16_t>(2 * k);
    (*slot)->MakeFromBitmap(testbitmaps::PackedBitmap(4, 2, 8, colours, [k](int x, int y) {
      return static_cast<std::uint32_t>((x + y + k) % 4);
    }));
    ++k;
  }
  for (int j = 0; j < SongScreen::kMixButtons; ++j)
    song.skin.mixButtonRect[j] = {j, 10 + j, 20 + j, 30 + j};
  for (int j = 0; j < SongScreen::kCommandButtons; ++j) {
    song.skin.commandButtonRect[j] = {100 + j, 110 + j, 65535, 130 + j};
  }

  song.label1 = "Demo song";
  song.label2 = std::string(300, 'l');
  song.tempo = 100.0f;
  song.reservedByte = 7;
  song.songTrackDry = 1;
  song.sampleFormatA = 1;
  song.sampleFormatB = 1;
  song.beatsPerBar = 3;
  song.loopBars = 2;
  song.gainStep = 0.05f;
}

bool WriteProgramFolder(const std::filesystem::path& dir,
                        const std::function<void(CSong&)>& shape) {
  std::filesystem::create_directories(dir / "drivers");
  // The pool reports success as 1; a failure here returns false before any song file is written.
  if (songPool.ReserveMemoryPool(4 << 20) != 1) return false;
  bool written = false;
  {
    // The song lives in this block so that it is destroyed before the pool it uses is released
    // below.
    std::unique_ptr<CSong> song(new CSong);
    BuildSong(*song, 64);
    song->tempo = 120.0f;
    if (shape) shape(*song);
    CFile file;
    if (file.Open((dir / "dravik.sng").string(), CFile::Mode::create)) {
      WriteSong(file, *song);
      written = true;
    }
  }
  // BuildSong turned bitmap keeping on; it is turned off again once the song is gone.
  CGraphic::KeepBitmaps(false);
  if (songPool.ReleaseMemoryPool() != 1) return false;
  for (const char* name : {"drivers/credits.bmp", "drivers/dravik.bmp"}) {
    const auto bytes = testbitmaps::BmpFile(
        testbitmaps::PackedBitmap(640, 480, 8, testbitmaps::DistinctColours(2)));
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    written = written && out.good();
  }
  return written;
}

}  // namespace testing_support
