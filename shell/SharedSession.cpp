#include "shell/SharedSession.h"

#include <cstdio>

#include "song/Song.h"

void SharedSession::Join(CSong& song) {
  if (!session_) return;
  // The session starts from the song's tempo when it is the first player in it.
  if (!session_->Enabled() && session_->Peers() == 0) session_->SetTempo(song.tempo);
  session_->Enable(true);
  last_ = session_->Capture();
  // A session that plays already starts the song at its next bar.
  sessionPlaying_ = false;
  songRunning_ = song.running != 0;
  stopAtNs_ = -1;
}

void SharedSession::Leave(CSong& song) {
  if (!session_ || !session_->Enabled()) return;
  session_->Enable(false);
  song.LeaveTimeline();
  stopAtNs_ = -1;
}

SharedSession::Action SharedSession::Poll(CSong& song, std::int64_t nowNs, std::int64_t latencyNs) {
  if (!Joined()) return Action::none;
  // The song stopped by itself or by its key since the last poll: so does the session.
  if (songRunning_ && !song.running) SongStopped(nowNs);
  songRunning_ = song.running != 0;
  last_ = session_->Capture();
  song.FollowTimeline(last_, latencyNs);

  const bool started = last_.playing && !sessionPlaying_;
  const bool stopped = !last_.playing && sessionPlaying_;
  sessionPlaying_ = last_.playing;
  if (started && !song.running) {
    stopAtNs_ = -1;
    return Action::start;
  }
  if (stopped && song.running) {
    // The bar line after the stop, as it is heard.
    const double bar = last_.NextBarAt(nowNs + latencyNs, platform::LinkSession::kQuantum);
    stopAtNs_ = last_.NsAt(bar) - latencyNs;
  }
  if (stopAtNs_ >= 0 && nowNs >= stopAtNs_) {
    stopAtNs_ = -1;
    if (song.running) return Action::stop;
  }
  return Action::none;
}

void SharedSession::StartSong(CSong& song, std::int64_t nowNs, std::int64_t latencyNs) {
  last_ = session_->Capture();
  song.StartPerformanceOn(last_, latencyNs);
  songRunning_ = true;
  stopAtNs_ = -1;
  if (!last_.playing) {
    session_->SetPlaying(true, nowNs);
    sessionPlaying_ = true;
  }
}

void SharedSession::SongStopped(std::int64_t nowNs) {
  songRunning_ = false;
  stopAtNs_ = -1;
  if (!Joined()) return;
  if (session_->Capture().playing) session_->SetPlaying(false, nowNs);
  sessionPlaying_ = false;
}

void SharedSession::TempoSet(double bpm) {
  if (Joined()) session_->SetTempo(bpm);
}

std::string SharedSession::FootLine() const {
  if (!Joined()) return {};
  char line[48];
  std::snprintf(line, sizeof line, "LINK %zu  %.1f BPM", session_->Peers(), last_.tempo);
  return line;
}
