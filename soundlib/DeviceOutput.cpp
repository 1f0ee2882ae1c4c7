/*
 * Writes the mixer's figures for how starts and stops were placed to standard error, on request,
 * when a device output closes.
 */
#include "soundlib/DeviceOutput.h"

#include <cstdio>
#include <cstdlib>

namespace sos {

void DeviceOutput::WriteStats(const Mixer& mixer, const char* details) {
  // Only whether the variable is set counts, not its value.
  if (std::getenv("DRAVIK_SOUND_STATS") == nullptr) return;
  const Mixer::Stats& stats = mixer.stats();
  std::fprintf(stderr, "sos9503: %llu starts and stops, %llu late (at most %lld frames); %s\n",
               static_cast<unsigned long long>(stats.placed),
               static_cast<unsigned long long>(stats.late), static_cast<long long>(stats.mostLate),
               details);
}

}  // namespace sos
