/*
 * Measures how long a track lasts on the song's clock: it scans the track's MIDI events for the
 * latest tick, converts ticks to milliseconds rounding up, and takes whichever is longer, the loop
 * length or the last event.
 */
#include "song/PassLength.h"

#include <algorithm>

#include "song/Song.h"

std::uint32_t LastTick(CTrack& track) {
  const std::size_t position = track.midiData.Position();
  std::uint32_t last = 0, time;
  std::uint8_t bytes[3];
  track.midiData.BeginRead();
  while (track.midiData.ReadEvent(time, bytes) == CMemMidiFile::kOk) last = std::max(last, time);
  track.midiData.SetPosition(position);
  return last;
}

std::uint32_t TicksToMs(const CSong& song, std::uint32_t ticks) {
  if (song.performance.tickRate == 0) return 0;
  // Rounds up in 64 bits: at tickRate 512, 3 ticks give (768 + 511) / 512 = 2 ms.
  const std::uint64_t ms =
      (std::uint64_t{ticks} * 256 + song.performance.tickRate - 1) / song.performance.tickRate;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, kLongestPassMs));
}

std::uint32_t PassMs(const CSong& song, CTrack& track) {
  const std::uint32_t last = LastTick(track);
  const std::uint32_t through =
      last == 0 || song.performance.tickRate == 0 ? 0 : TicksToMs(song, last) + 1;
  return std::max(TicksToMs(song, track.loopLength), through);
}
