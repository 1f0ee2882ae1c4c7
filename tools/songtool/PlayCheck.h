#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CSong;

// What a loaded song holds but cannot play, one line each: no song track, notes that find
// no sample, looping tracks whose notes do not balance, samples that no note plays.
std::vector<std::string> PlayWarnings(CSong& song);

// How the song uses the song pool: its sample blocks, its track data and the rest, of
// `used` bytes taken from a pool of `size`.
std::string PoolUse(const CSong& song, std::uint64_t used, std::uint64_t size);
