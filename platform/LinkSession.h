#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

// One look at a shared beat timeline: its tempo, where its beats fall on our clock
// (CLOCK_MONOTONIC, nanoseconds), and its start/stop state. A timeline is linear until the
// session changes it, so one point and the tempo give every beat.
struct BeatTimeline {
  static constexpr double kNsPerMinute = 60e9;

  double tempo = 120.0;       // beats per minute
  std::int64_t originNs = 0;  // a time on our clock...
  double originBeat = 0.0;    // ...and the session's beat then
  bool playing = false;
  std::int64_t playingSinceNs = 0;  // when the session last started or stopped

  double BeatAt(std::int64_t ns) const {
    return originBeat + static_cast<double>(ns - originNs) * tempo / kNsPerMinute;
  }
  std::int64_t NsAt(double beat) const {
    return originNs + std::llround((beat - originBeat) * kNsPerMinute / tempo);
  }
  // The first bar line (a multiple of `quantum` beats) at or after `ns`.
  double NextBarAt(std::int64_t ns, double quantum) const {
    return std::ceil(BeatAt(ns) / quantum) * quantum;
  }
};

// A session of players that share one tempo, one beat grid and start/stop over the local
// network. Enable and the setters take locks and may allocate: never from the audio thread.
class LinkSession {
 public:
  // Beats of one bar: starts and the performance's tick 0 fall on multiples of it.
  static constexpr double kQuantum = 4.0;

  virtual ~LinkSession() = default;

  // Joins or leaves the session; leaving keeps the last tempo and timeline as our own.
  virtual void Enable(bool on) = 0;
  virtual bool Enabled() const = 0;
  // The other players in the session (realtime-safe).
  virtual std::size_t Peers() const = 0;
  // Start/stop sync: a start or stop by any player reaches the others. On by default.
  virtual void SyncStartStop(bool on) = 0;

  // The timeline now, for any thread but the real-time one.
  virtual BeatTimeline Capture() = 0;
  // The same from the one real-time thread that reads the session: no lock, no allocation.
  virtual BeatTimeline CaptureRealtime() = 0;

  // The session's tempo from now on; the beat now stays where it is.
  virtual void SetTempo(double bpm) = 0;
  // Starts or stops the session at `ns` (our clock); a start keeps the beat grid, so the
  // players start on their next bar.
  virtual void SetPlaying(bool playing, std::int64_t ns) = 0;
};

// The session over Ableton Link, not yet joined, at `tempo` beats per minute.
std::unique_ptr<LinkSession> MakeLinkSession(double tempo);

}  // namespace platform
