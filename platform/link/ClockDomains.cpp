/*
 * Reads CLOCK_MONOTONIC_RAW and CLOCK_MONOTONIC as nanosecond counts, and their distance from each
 * other.
 */
#include "platform/link/ClockDomains.h"

#include <ctime>

namespace platform {
namespace {

std::int64_t Read(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

}  // namespace

std::int64_t ClockDomains::RawNs() {
  return Read(CLOCK_MONOTONIC_RAW);
}
std::int64_t ClockDomains::MonotonicNs() {
  return Read(CLOCK_MONOTONIC);
}

std::int64_t ClockDomains::MonotonicMinusRawNs() {
  const std::int64_t before = RawNs();
  const std::int64_t monotonic = MonotonicNs();
  const std::int64_t after = RawNs();
  // Raw readings 100 and 140 around a monotonic 500 give 500 - 120 = 380.
  return monotonic - (before + (after - before) / 2);
}

}  // namespace platform
