/*
 * Each handler writes one JSON line stamped with milliseconds from the clock and flushes it, so a
 * watcher outside sees it at once, then passes the same call on to the wrapped screen. Loop play
 * states are written only when they differ from the copy kept in loops_, which Started resets so
 * that a new performance starts from all silent.
 */
#include "shell/EventTrace.h"

#include <algorithm>
#include <iterator>

#include "engine/PlayState.h"

EventTrace::EventTrace(std::FILE* out, SongView& screen, platform::Clock& clock)
    : out_(out), screen_(screen), clock_(clock) {
  // Starting all kSilent means a loop is logged only once it leaves silence.
  std::fill(std::begin(loops_), std::end(loops_), std::int16_t{kSilent});
}

void EventTrace::Started() {
  std::fill(std::begin(loops_), std::end(loops_), std::int16_t{kSilent});
  std::fprintf(out_, "{\"ms\":%llu,\"ev\":\"start\"}\n", static_cast<unsigned long long>(Ms()));
  std::fflush(out_);
}

void EventTrace::EventHandled(std::int16_t code, std::int16_t direction, std::uint32_t tick) {
  std::fprintf(out_, "{\"ms\":%llu,\"tick\":%u,\"ev\":\"event\",\"code\":%d,\"dir\":%d}\n",
               static_cast<unsigned long long>(Ms()), tick, code, direction);
  std::fflush(out_);
  // The screen is told only after the line is flushed.
  screen_.EventHandled(code, direction, tick);
}

void EventTrace::TakeDisplayState(const std::int16_t (&state)[kDisplayValues]) {
  for (int n = 0; n < kLoops; ++n) {
    // Only the first kLoops entries of the display state are read here; an unchanged one writes
    // nothing.
    if (state[n] == loops_[n]) continue;
    loops_[n] = state[n];
    std::fprintf(out_, "{\"ms\":%llu,\"ev\":\"loop\",\"n\":%d,\"state\":%d}\n",
                 static_cast<unsigned long long>(Ms()), n, state[n]);
  }
  // Flushed once per call, even when no loop changed.
  std::fflush(out_);
  screen_.TakeDisplayState(state);
}

void EventTrace::ForgetIndicators() {
  std::fprintf(out_, "{\"ms\":%llu,\"ev\":\"stop\"}\n", static_cast<unsigned long long>(Ms()));
  std::fflush(out_);
  screen_.ForgetIndicators();
}
