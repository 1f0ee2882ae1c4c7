#include "shell/MidiClock.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <pthread.h>
#include <sched.h>

namespace {

std::chrono::steady_clock::time_point At(std::int64_t ns) {
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The thread asks the system for real-time scheduling at this priority (above JACK's audio
// threads, since its work is a few bytes a clock); without the right to it, it runs as any
// thread.
constexpr int kPriority = 20;
// It wakes this long before a message is due and spins the rest, so that the wake-up's own
// delay does not move the message.
constexpr std::int64_t kSpinNs = 300000;

void AskRealtime() {
  sched_param param{};
  param.sched_priority = kPriority;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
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
  }
  changed_.notify_one();
}

void MidiClock::Send(std::uint8_t status) {
  out_->Send(&status, 1);
}

void MidiClock::Run() {
  AskRealtime();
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
      const std::int64_t due = line_.HeardNs(0) - kStartLeadNs;
      if (NowNs() < due - kSpinNs) {
        changed_.wait_until(lock, At(due - kSpinNs));
        continue;
      }
      while (NowNs() < due) {
      }
      startPending_ = false;
      const std::uint8_t position[3] = {kSongPosition, 0, 0};
      out_->Send(position, sizeof position);
      Send(kStart);
      next = 0;
      continue;
    }
    const std::int64_t now = NowNs();
    if (moved_) {
      // A line that jumped ahead by more than a clock (joined a session on another beat)
      // goes on from its first clock not yet due; a late clock is otherwise sent late, never
      // dropped, since receivers count them.
      moved_ = false;
      const double ticks = line_.tick + static_cast<double>(now - line_.heardNs) / line_.nsPerTick;
      const double first = std::ceil(ticks / ticksPerClock_);
      if (first > static_cast<double>(next) + 1) next = static_cast<std::uint64_t>(first);
    }
    const std::int64_t due = line_.HeardNs(static_cast<double>(next) * ticksPerClock_);
    if (now < due - kSpinNs) {
      changed_.wait_until(lock, At(due - kSpinNs));
      continue;
    }
    while (NowNs() < due) {
    }
    Send(kClock);
    ++next;
  }
}
