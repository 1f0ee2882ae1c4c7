// The shared session over Ableton Link. Link keeps its own clock (CLOCK_MONOTONIC_RAW, in
// microseconds); every time that passes between it and us goes through ClockDomains.

#include <ableton/Link.hpp>
#include <chrono>
#include <optional>

#include "platform/LinkSession.h"
#include "platform/link/ClockDomains.h"

namespace platform {
namespace {

using std::chrono::microseconds;

// Link runs two threads of its own, which wake a few times a second even while it is not
// enabled: it is made when the session is first joined, so that a program that never joins
// costs nothing while it waits. Until then the session is this program's alone, at `tempo_`.
class AbletonLinkSession final : public LinkSession {
 public:
  explicit AbletonLinkSession(double tempo) : tempo_(tempo) {}
  ~AbletonLinkSession() override {
    if (link_) link_->enable(false);
  }

  void Enable(bool on) override {
    if (!link_ && !on) return;
    if (!link_) {
      link_.emplace(tempo_);
      link_->enableStartStopSync(syncStartStop_);
    }
    link_->enable(on);
  }
  bool Enabled() const override { return link_ && link_->isEnabled(); }
  std::size_t Peers() const override { return link_ ? link_->numPeers() : 0; }
  void SyncStartStop(bool on) override {
    syncStartStop_ = on;
    if (link_) link_->enableStartStopSync(on);
  }

  BeatTimeline Capture() override {
    return link_ ? Read(link_->captureAppSessionState()) : Alone();
  }
  BeatTimeline CaptureRealtime() override {
    return link_ ? Read(link_->captureAudioSessionState()) : Alone();
  }

  void SetTempo(double bpm) override {
    if (!link_) {
      tempo_ = bpm;
      return;
    }
    ableton::Link::SessionState state = link_->captureAppSessionState();
    state.setTempo(bpm, link_->clock().micros());
    link_->commitAppSessionState(state);
  }

  void SetPlaying(bool playing, std::int64_t ns) override {
    if (!link_) return;  // nobody to tell
    ableton::Link::SessionState state = link_->captureAppSessionState();
    state.setIsPlaying(playing, microseconds((ns - ClockDomains::MonotonicMinusRawNs()) / 1000));
    link_->commitAppSessionState(state);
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

  // The timeline before Link is made: this program's tempo, beat 0 now, stopped.
  BeatTimeline Alone() const {
    BeatTimeline timeline;
    timeline.tempo = tempo_;
    timeline.originNs = ClockDomains::RawNs() + ClockDomains::MonotonicMinusRawNs();
    return timeline;
  }

  double tempo_;
  bool syncStartStop_ = true;
  std::optional<ableton::Link> link_;
};

}  // namespace

std::unique_ptr<LinkSession> MakeLinkSession(double tempo) {
  return std::make_unique<AbletonLinkSession>(tempo);
}

}  // namespace platform
