#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/MidiOutput.h"

// MIDI clock out: 24 clocks a quarter note, Song Position and Start when a performance starts,
// Stop when it ends, each sent at the moment the performance's clock says its beat is heard.
// A thread of its own sends them; the main thread tells it where the performance's ticks fall.
class MidiClock {
 public:
  static constexpr std::uint8_t kClock = 0xF8, kStart = 0xFA, kStop = 0xFC, kSongPosition = 0xF2;
  static constexpr std::uint32_t kClocksPerBeat = 24;
  // Start goes this long before the first clock, which marks the first beat.
  static constexpr std::int64_t kStartLeadNs = 1000000;

  // Sends through `out`, which is open.
  MidiClock(std::unique_ptr<platform::MidiOutput> out, std::uint32_t ticksPerBeat);
  // Ends the thread.
  ~MidiClock();
  MidiClock(const MidiClock&) = delete;
  MidiClock& operator=(const MidiClock&) = delete;

  // Main thread. A performance started: its tick 0 and every tick after it are heard on the
  // line through tick `tick` at `heardNs` (the system's monotonic clock), `nsPerTick` apart.
  void Start(std::uint32_t tick, std::int64_t heardNs, double nsPerTick);
  // The line moved (a tempo change, the shared session's timeline): the same, without a start.
  void Follow(std::uint32_t tick, std::int64_t heardNs, double nsPerTick);
  // The performance ended: Stop at once.
  void Stop();
  std::string PortName() const { return out_->PortName(); }
  // Whether the sending thread runs with a real-time priority (the system may refuse it).
  bool Realtime() const { return realtime_.load(std::memory_order_relaxed); }
  // How many messages the thread came to only after they were due: a busy machine held it
  // longer than its spin allows for (or held it earlier, and it was still catching up), and
  // they went out late.
  std::uint32_t HeldUp() const { return heldUp_.load(std::memory_order_relaxed); }

 private:
  struct Line {
    double tick = 0;
    std::int64_t heardNs = 0;
    double nsPerTick = 0;
    std::int64_t HeardNs(double at) const {
      return heardNs + static_cast<std::int64_t>((at - tick) * nsPerTick);
    }
  };
  void Run();
  void Send(std::uint8_t status);
  // Sleeps (the lock released) until `dueNs` and returns then, on the dot; false, at once or
  // later, when the line changed meanwhile and the due time must be found again.
  bool SleepUntil(std::unique_lock<std::mutex>& lock, std::int64_t dueNs);

  std::unique_ptr<platform::MidiOutput> out_;
  const double ticksPerClock_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Shared under the mutex.
  Line line_;
  bool running_ = false;
  bool startPending_ = false;
  bool stopPending_ = false;
  bool moved_ = false;  // the line changed since the thread last looked
  bool quit_ = false;
  std::uint64_t changes_ = 0;  // every change of the above
  // The sending thread's own: how late its last wake-ups came (ns), which sets how long it
  // spins before a message.
  static constexpr std::size_t kWakeUps = 256;
  std::int64_t lateness_[kWakeUps] = {};
  std::size_t wakeUps_ = 0;
  std::atomic<bool> realtime_{false};
  std::atomic<std::uint32_t> heldUp_{0};
  std::thread thread_;
};
