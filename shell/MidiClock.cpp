#include "shell/MidiClock.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <time.h>

namespace {

std::chrono::steady_clock::time_point At(std::int64_t ns) {
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

// The steady clock is CLOCK_MONOTONIC, the clock of the heard times.
std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The thread asks the system for real-time scheduling at this priority (above JACK's audio
// threads, since its work is a few bytes a clock); without the right to it, it runs as any
// thread.
constexpr int kPriority = 20;
// Before a message the thread waits on its condition (a change of the line or a stop wakes
// it) until this long before it must be awake, then sleeps to that absolute deadline and spins
// the rest: a wake-up comes late by up to milliseconds on a busy machine, even at a real-time
// priority, and the spin takes that up.
constexpr std::int64_t kApproachNs = 3000000;
// The spin lasts as long as the latest wake-ups came late at most, and a margin, within these
// bounds: short on a quiet machine, long enough on a busy one.
constexpr std::int64_t kLeastSpinNs = 50000, kMostSpinNs = 2000000, kSpinMarginNs = 150000;

bool AskRealtime() {
  sched_param param{};
  param.sched_priority = kPriority;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

void SleepTo(std::int64_t ns) {
  timespec at{};
  at.tv_sec = static_cast<time_t>(ns / 1000000000);
  at.tv_nsec = static_cast<long>(ns % 1000000000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

}  // namespace

MidiClock::MidiClock(std::unique_ptr<platform::MidiOutput> out, std::uint32_t ticksPerBeat)
    : out_(std::move(out)), ticksPerClock_(static_cast<double>(ticksPerBeat) / kClocksPerBeat) {
  thread_ = std::thread([this] { Run(); });
}

MidiClock::~MidiClock() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    ++changes_;
  }
  changed_.notify_one();
  thread_.join();
}

void MidiClock::Start(std::uint32_t tick, std::int64_t heardNs, double nsPerTick) {
  {
    std::lock_guard lock(mutex_);
    line_ = {static_cast<double>(tick), heardNs, nsPerTick};
    running_ = true;
    startPending_ = true;
    moved_ = false;
    stopPending_ = false;
    ++changes_;
  }
  changed_.notify_one();
}

void MidiClock::Follow(std::uint32_t tick, std::int64_t heardNs, double nsPerTick) {
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    // The same line read again: the thread need not wake.
    const double at = static_cast<double>(tick);
    if (std::abs(line_.HeardNs(at) - heardNs) < 20000 &&
        std::abs(line_.nsPerTick - nsPerTick) < 1e-6 * nsPerTick) {
      return;
    }
    line_ = {at, heardNs, nsPerTick};
    moved_ = true;
    ++changes_;
  }
  changed_.notify_one();
}

void MidiClock::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    running_ = false;
    startPending_ = false;
    stopPending_ = true;
    ++changes_;
  }
  changed_.notify_one();
}

void MidiClock::Send(std::uint8_t status) {
  out_->Send(&status, 1);
}

bool MidiClock::SleepUntil(std::unique_lock<std::mutex>& lock, std::int64_t dueNs) {
  const std::int64_t latest = *std::max_element(std::begin(lateness_), std::end(lateness_));
  const std::int64_t spin = std::clamp(latest + kSpinMarginNs, kLeastSpinNs, kMostSpinNs);
  const std::int64_t wake = dueNs - spin;
  if (NowNs() < wake - kApproachNs) {
    changed_.wait_until(lock, At(wake - kApproachNs));
    return false;
  }
  const std::uint64_t changes = changes_;
  lock.unlock();
  if (NowNs() < wake) {
    SleepTo(wake);
    lateness_[wakeUps_++ % kWakeUps] = NowNs() - wake;
  }
  // Past its due time already: the machine held the thread (this wake-up, or an earlier one
  // that it is still catching up on).
  if (NowNs() > dueNs) heldUp_.fetch_add(1, std::memory_order_relaxed);
  while (NowNs() < dueNs) {
  }
  lock.lock();
  return changes_ == changes;
}

void MidiClock::Run() {
  realtime_.store(AskRealtime(), std::memory_order_relaxed);
  prctl(PR_SET_TIMERSLACK, 1UL);  // wake-ups to the microsecond, not the default 50
  std::unique_lock lock(mutex_);
  std::uint64_t next = 0;  // the next clock to send, counted from tick 0
  while (!quit_) {
    if (stopPending_) {
      stopPending_ = false;
      Send(kStop);
      continue;
    }
    if (!running_) {
      changed_.wait(lock);
      continue;
    }
    if (startPending_) {
      // Song Position 0 (in sixteenths), then Start just before the first clock.
      if (!SleepUntil(lock, line_.HeardNs(0) - kStartLeadNs)) continue;
      startPending_ = false;
      const std::uint8_t position[3] = {kSongPosition, 0, 0};
      out_->Send(position, sizeof position);
      Send(kStart);
      next = 0;
      continue;
    }
    if (moved_) {
      // A line that jumped ahead by more than a clock (joined a session on another beat)
      // goes on from its first clock not yet due; a late clock is otherwise sent late, never
      // dropped, since receivers count them.
      moved_ = false;
      const double ticks =
          line_.tick + static_cast<double>(NowNs() - line_.heardNs) / line_.nsPerTick;
      const double first = std::ceil(ticks / ticksPerClock_);
      if (first > static_cast<double>(next) + 1) next = static_cast<std::uint64_t>(first);
    }
    if (!SleepUntil(lock, line_.HeardNs(static_cast<double>(next) * ticksPerClock_))) continue;
    Send(kClock);
    ++next;
  }
}
