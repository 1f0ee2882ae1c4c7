// The shared session over Ableton Link. Link keeps its own clock (CLOCK_MONOTONIC_RAW, in
// microseconds); every time that passes between it and us goes through ClockDomains.

#include <ableton/Link.hpp>
#include <chrono>

#include "platform/LinkSession.h"
#include "platform/link/ClockDomains.h"

namespace platform {
namespace {

using std::chrono::microseconds;

class AbletonLinkSession final : public LinkSession {
 public:
  explicit AbletonLinkSession(double tempo) : link_(tempo) { link_.enableStartStopSync(true); }
  ~AbletonLinkSession() override { link_.enable(false); }

  void Enable(bool on) override { link_.enable(on); }
  bool Enabled() const override { return link_.isEnabled(); }
  std::size_t Peers() const override { return link_.numPeers(); }
  void SyncStartStop(bool on) override { link_.enableStartStopSync(on); }

  BeatTimeline Capture() override { return Read(link_.captureAppSessionState()); }
  BeatTimeline CaptureRealtime() override { return Read(link_.captureAudioSessionState()); }

  void SetTempo(double bpm) override {
    ableton::Link::SessionState state = link_.captureAppSessionState();
    state.setTempo(bpm, link_.clock().micros());
    link_.commitAppSessionState(state);
  }

  void SetPlaying(bool playing, std::int64_t ns) override {
    ableton::Link::SessionState state = link_.captureAppSessionState();
    state.setIsPlaying(playing, microseconds((ns - ClockDomains::MonotonicMinusRawNs()) / 1000));
    link_.commitAppSessionState(state);
  }

 private:
  static BeatTimeline Read(const ableton::Link::SessionState& state) {
    const std::int64_t offset = ClockDomains::MonotonicMinusRawNs();
    const microseconds at(ClockDomains::RawNs() / 1000);
    BeatTimeline timeline;
    timeline.tempo = state.tempo();
    timeline.originNs = at.count() * 1000 + offset;
    timeline.originBeat = state.beatAtTime(at, kQuantum);
    timeline.playing = state.isPlaying();
    timeline.playingSinceNs = state.timeForIsPlaying().count() * 1000 + offset;
    return timeline;
  }

  ableton::Link link_;
};

}  // namespace

std::unique_ptr<LinkSession> MakeLinkSession(double tempo) {
  return std::make_unique<AbletonLinkSession>(tempo);
}

}  // namespace platform
