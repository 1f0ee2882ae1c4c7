#pragma once

#include <cstdint>

class CSong;
class CTrack;

// How long a track plays on the song's clock, as offline runs measure it.

// The longest a run lasts by these measures: an hour.
constexpr std::uint32_t kLongestPassMs = 3600 * 1000;

// The tick of a track's last event. The read position stays where it was: a track that is
// about to play has read its first event already.
std::uint32_t LastTick(CTrack& track);

// The milliseconds of `ticks` on the song's clock (which counts (ms x tickRate) / 256), or
// 0 when the clock does not run.
std::uint32_t TicksToMs(const CSong& song, std::uint32_t ticks);

// The milliseconds of one pass of `track`: to its loop length (whose millisecond would start
// it again), and at least through the millisecond of its last event; 0 when the clock does
// not run or nothing comes after tick 0.
std::uint32_t PassMs(const CSong& song, CTrack& track);
