#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/LinkSession.h"

class CSong;

// Playing together: while joined, the song takes the shared session's tempo and beat grid, and
// its starts and stops pass both ways (start/stop sync). Main thread only.
class SharedSession {
 public:
  // What the shell is to do after a poll.
  enum class Action { none, start, stop };

  // `session` may be null: the machine cannot join, and Toggle says so.
  explicit SharedSession(std::unique_ptr<platform::LinkSession> session)
      : session_(std::move(session)) {}

  bool Available() const { return session_ != nullptr; }
  bool Joined() const { return session_ && session_->Enabled(); }
  // Joins or leaves. Neither stops the sound: a song that plays goes on, on the session's
  // grid or on its own clock from where it is.
  void Join(CSong& song);
  void Leave(CSong& song);
  void Toggle(CSong& song) { Joined() ? Leave(song) : Join(song); }

  // Every pass of the main loop: the song follows the session's timeline (the sound leaves the
  // output `latencyNs` after its due time), and a start or stop of another player comes back
  // as what to do now: start at once (the song starts on the next bar), or stop, once the bar
  // line after the session's stop has sounded.
  Action Poll(CSong& song, std::int64_t nowNs, std::int64_t latencyNs);
  // The song was started by its own key: it starts on the session's next bar, and the session
  // starts too.
  void StartSong(CSong& song, std::int64_t nowNs, std::int64_t latencyNs);
  // The song stopped by itself or by its key: so does the session.
  void SongStopped(std::int64_t nowNs);
  // The tempo dialog set the song's tempo: it becomes the session's.
  void TempoSet(double bpm);

  // The foot line while joined: "LINK" with the count of peers and the session's tempo;
  // empty while not joined.
  std::string FootLine() const;
  platform::LinkSession* Session() const { return session_.get(); }

 private:
  std::unique_ptr<platform::LinkSession> session_;
  platform::BeatTimeline last_;  // the timeline at the last poll
  bool sessionPlaying_ = false;  // the session's start/stop state at the last poll
  bool songRunning_ = false;     // the song's, likewise
  std::int64_t stopAtNs_ = -1;   // a stop of the session ends the song then
};
