#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/ProgramKeys.h"
#include "engine/SongView.h"
#include "platform/Clock.h"

class CSong;

// One performance of a song played offline, as the program plays it: the engine runs one pass
// a millisecond of a clock that moves only here (or only when a pass falls due, as the
// program's loop runs them), keys come at their milliseconds, the song's mix plays back or
// records as it is set, and the sound library's offline driver renders each millisecond's
// frames, every note on its due frame.
//
// The output reaches a sink in blocks of interleaved stereo frames in floats (full scale is
// 1.0; a mono song has both sides alike). The run can be told to stop from any thread, and
// says from any thread how far it is.
//
// Threads: all but Cancel, FramesDone and FramesExpected are called on one thread, which may be
// a worker. While a run goes, nothing else may touch the song, the song pool (a recording grows
// there) or the program's sound library (whose offline driver renders here): the program has no
// performance of its own meanwhile.
class OfflineRun {
 public:
  // A key typed at a millisecond of the run.
  struct Event {
    std::uint32_t ms;
    std::int16_t code;
    std::int16_t direction;
  };
  struct Settings {
    std::vector<Event> events;   // in order of their milliseconds
    std::uint32_t lengthMs = 0;  // the run ends here at the latest
    // Stop as soon as the performance ends; otherwise silence follows until lengthMs.
    bool untilEnd = true;
    // A pass only after keys and when NextPassNs says one is due, as the program's loop does;
    // otherwise one a millisecond.
    bool duePasses = false;
    // After lengthMs or the performance's end, the sounds still playing play on to their end,
    // up to this long (the last 10 ms fade out when they reach it); the run ends when none
    // plays. No key and no pass comes then. A stop (the stop key, the song track's end) ends
    // the performance but leaves the output open for them; without a tail it closes it at once,
    // as the program does live.
    std::uint32_t tailMs = 0;
  };
  // The longest tail an export renders.
  static constexpr std::uint32_t kLongestTailMs = 10000;
  // A block of `frames` stereo frames (2 x frames floats); false stops the run.
  using Sink = std::function<bool(const float* frames, std::uint32_t count)>;
  // Frames handed to the sink at once at most (the last block of a run is shorter).
  static constexpr std::uint32_t kSinkFrames = 4096;

  enum class Outcome {
    lengthReached,     // lengthMs went by
    performanceEnded,  // the song track ended or a stop key came (with untilEnd)
    cancelled,         // Cancel was called or the sink refused a block
  };

  // The song plays on `clock`, reports to `view`, and shares the program's `keys`.
  OfflineRun(CSong& song, platform::ManualClock& clock, SongView& view, ProgramKeys& keys);

  // Opens the sound library's offline output for the song; false with the library's text.
  bool OpenSound(std::string& error);
  // The open output's frames a second, and the song's own channels (1 or 2).
  std::uint32_t Rate() const { return rate_; }
  int Channels() const { return channels_; }
  // Starts the performance at 0 ms, as the start key does (arm a recording before).
  void Start();
  // Plays until lengthMs, the performance's end (untilEnd) or a cancel.
  Outcome Run(const Settings& settings, const Sink& sink);
  // Ends a performance still running. With `stopKey`, as the user ends one, by the stop key's
  // release (recorded when recording, and the recording becomes the mix); otherwise the sound
  // output just closes, with no event and the mix as it is.
  void End(bool stopKey);

  // Any thread: stop the run at its next millisecond.
  void Cancel() { cancelled_.store(true); }
  // Any thread: frames rendered so far, and frames the run lasts unless it ends early.
  std::uint64_t FramesDone() const { return framesDone_.load(); }
  std::uint64_t FramesExpected() const { return framesExpected_.load(); }

 private:
  class HeldOutput;

  // One millisecond: its keys and its pass when one is due (when `perform`), and its frames
  // into out_.
  void Millisecond(const Settings& settings, std::uint32_t ms,
                   std::vector<Event>::const_iterator& next, bool perform);
  // The tail from `ms` on: what still sounds, until nothing does or the tail is over.
  bool Tail(const Settings& settings, std::uint32_t ms, const Sink& sink);
  // Scales the newest `frames` frames waiting, the last of the run ending at frame `end`,
  // so that the output falls to nothing over the tail's last 10 ms.
  void FadeOut(std::uint32_t frames, std::uint64_t end);
  // The first `frames` frames waiting to the sink: false when it refused them.
  bool Hand(std::uint32_t frames, const Sink& sink);

  CSong& song_;
  platform::ManualClock& clock_;
  HeldOutput* held_ = nullptr;  // while a run with a tail goes
  std::uint32_t rate_ = 0;
  int channels_ = 1;
  std::int64_t duePass_ = 0;
  std::vector<std::int16_t> block_;  // one millisecond, as the library renders it
  std::vector<float> out_;           // stereo frames waiting for the sink
  std::atomic<bool> cancelled_{false};
  std::atomic<std::uint64_t> framesDone_{0};
  std::atomic<std::uint64_t> framesExpected_{0};
};
