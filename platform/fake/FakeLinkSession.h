#pragma once

#include <vector>

#include "platform/LinkSession.h"

namespace platform {

// A session played by the test: its timeline, peers and start/stop are set directly, and what
// the program asked of it is recorded.
class FakeLinkSession final : public LinkSession {
 public:
  void Enable(bool on) override { enabled = on; }
  bool Enabled() const override { return enabled; }
  std::size_t Peers() const override { return peers; }
  void SyncStartStop(bool on) override { startStopSync = on; }
  BeatTimeline Capture() override { return timeline; }
  BeatTimeline CaptureRealtime() override { return timeline; }
  // A tempo change keeps the beat at `now`, as the real session does.
  void SetTempo(double bpm) override {
    timeline.originBeat = timeline.BeatAt(now);
    timeline.originNs = now;
    timeline.tempo = bpm;
    tempos.push_back(bpm);
  }
  void SetPlaying(bool playing, std::int64_t ns) override {
    timeline.playing = playing;
    timeline.playingSinceNs = ns;
    starts.push_back(playing);
  }

  bool enabled = false;
  std::size_t peers = 0;
  bool startStopSync = true;
  std::int64_t now = 0;  // the time SetTempo keeps the beat at
  BeatTimeline timeline;
  std::vector<double> tempos;  // every tempo the program set
  std::vector<bool> starts;    // every start (true) and stop (false) the program set
};

}  // namespace platform
