// due_line_replay [RATE] < CYCLES: replays the cycles jack_cycle_record wrote through the due
// notes' time line, as the JACK output hands them over (JACK's clock on the steady clock as
// ClockOffset tells it), and writes, per cycle: its first frame and length, the callback's time and
// JACK's time of it on the steady clock, the line's time of it, the xruns so far and the line's
// moves so far. scripts/timing/due_line_report.py sets the line against the cycles' real starts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "soundlib/ClockOffset.h"
#include "soundlib/DueTimeline.h"

int main(int argc, char** argv) {
  const auto rate = static_cast<uint32_t>(argc > 1 ? std::atoi(argv[1]) : 44100);
  if (rate == 0) {
    std::fprintf(stderr, "usage: due_line_replay [RATE] < CYCLES > LINE\n");
    return 2;
  }
  sos::DueTimeline line(rate);
  sos::ClockOffset jackOffset;
  unsigned first = 0, frames = 0, xruns = 0;
  unsigned long long usecs = 0, next = 0, jackNow = 0;
  long long steady = 0;
  float period = 0;
  while (std::scanf("%u %u %llu %llu %f %llu %lld %u", &first, &frames, &usecs, &next, &period,
                    &jackNow, &steady, &xruns) == 8) {
    const int64_t offset = jackOffset.Update(steady - static_cast<int64_t>(jackNow) * 1000,
                                             int64_t{frames} * 1'000'000'000 / rate);
    if (usecs == 0 || next <= usecs) {
      line.Restart();
      continue;
    }
    const int64_t start = static_cast<int64_t>(usecs) * 1000 + offset;
    const int64_t at = line.Cycle(first, frames, steady, start, xruns);
    std::printf("%u %u %lld %lld %lld %u %u\n", first, frames, steady,
                static_cast<long long>(start), static_cast<long long>(at), xruns, line.jumps());
  }
  return 0;
}
