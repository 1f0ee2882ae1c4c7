#include "song/OfflineRun.h"

#include <algorithm>

#include "audio/SosLibrary.h"
#include "song/Song.h"

namespace {

// A 16-bit sample as a float: exact, and back again by the same factor.
constexpr float kFullScale = 32768.0f;

}  // namespace

OfflineRun::OfflineRun(CSong& song, platform::ManualClock& clock, SongView& view, ProgramKeys& keys)
    : song_(song), clock_(clock) {
  song.Attach(clock, view, keys);
}

bool OfflineRun::OpenSound(std::string& error) {
  clock_.now = 0;
  if (song_.InitSound(0, SosLibrary::kDriverDirectory, 0) != 0) {
    char text[CSynth::kErrorTextSize];
    song_.synth.GetErrorText(text);
    error = text;
    return false;
  }
  rate_ = ProgramSoundLibrary().OutputRate();
  channels_ = song_.sampleFormatB == 1 ? 2 : 1;
  return true;
}

void OfflineRun::Start() {
  clock_.now = 0;
  song_.StartPerformance();
}

OfflineRun::Outcome OfflineRun::Run(const Settings& settings, const Sink& sink) {
  framesDone_.store(0);
  framesExpected_.store(std::uint64_t{settings.lengthMs} * rate_ / 1000);
  duePass_ = 0;
  out_.clear();
  out_.reserve(std::size_t{kSinkFrames} * 2 + rate_ / 500 + 2);
  auto next = settings.events.cbegin();
  bool ended = false;
  Outcome outcome = Outcome::lengthReached;
  for (std::uint32_t ms = 0; ms < settings.lengthMs; ++ms) {
    if (cancelled_.load()) {
      outcome = Outcome::cancelled;
      break;
    }
    Millisecond(settings, ms, next);
    if (out_.size() >= std::size_t{kSinkFrames} * 2 && !Hand(kSinkFrames, sink)) {
      outcome = Outcome::cancelled;
      break;
    }
    if (!song_.running && !ended) {
      ended = true;
      outcome = Outcome::performanceEnded;
      if (settings.untilEnd) break;
    }
  }
  // The tail: what still sounds once the run's length is over, until a silent millisecond. A
  // performance that ended is silent already.
  if (outcome != Outcome::cancelled && song_.running) {
    const std::uint32_t end = settings.lengthMs + std::min(settings.tailMs, kLongestTailMs);
    for (std::uint32_t ms = settings.lengthMs; ms < end; ++ms) {
      if (cancelled_.load()) {
        outcome = Outcome::cancelled;
        break;
      }
      const bool sounds = Millisecond(settings, ms, next);
      if (out_.size() >= std::size_t{kSinkFrames} * 2 && !Hand(kSinkFrames, sink)) {
        outcome = Outcome::cancelled;
        break;
      }
      if (!sounds) break;
    }
  }
  const auto left = static_cast<std::uint32_t>(out_.size() / 2);
  if (outcome != Outcome::cancelled && left > 0 && !Hand(left, sink)) outcome = Outcome::cancelled;
  // Silence to the end counts as the performance's end too: it did end.
  return outcome == Outcome::lengthReached && ended ? Outcome::performanceEnded : outcome;
}

bool OfflineRun::Millisecond(const Settings& settings, std::uint32_t ms,
                             std::vector<Event>::const_iterator& next) {
  clock_.now = ms;
  bool typed = false;
  for (; next != settings.events.cend() && next->ms <= ms; ++next) {
    song_.HandleEvent(next->code, next->direction);
    typed = true;
  }
  // The program's loop runs a pass after the keys it handled, and when one falls due.
  if (!settings.duePasses || typed || clock_.Nanoseconds() >= duePass_) {
    song_.HandleEvent(SongEvent::kTick, KeyDirection::kNone);
    duePass_ = song_.NextPassNs();
  }
  const std::uint64_t done = framesDone_.load();
  const auto frames = static_cast<std::uint32_t>(std::uint64_t{ms + 1} * rate_ / 1000 - done);
  block_.assign(std::size_t{frames} * channels_, 0);
  // Once the performance has ended the output is off: what follows is silence. The block's
  // first frame lies on the clock's time line, so every note lands on its due frame.
  const auto time = static_cast<std::int64_t>(done * 1000000000 / rate_);
  if (song_.running) ProgramSoundLibrary().RenderAt(block_.data(), frames, time);
  bool sounds = false;
  for (std::uint32_t f = 0; f < frames; ++f) {
    const float left = block_[std::size_t{f} * channels_] / kFullScale;
    const float right = block_[std::size_t{f} * channels_ + channels_ - 1] / kFullScale;
    out_.push_back(left);
    out_.push_back(right);
    sounds = sounds || left != 0 || right != 0;
  }
  framesDone_.store(done + frames);
  return sounds;
}

bool OfflineRun::Hand(std::uint32_t frames, const Sink& sink) {
  const bool more = sink(out_.data(), frames);
  out_.erase(out_.begin(), out_.begin() + std::size_t{frames} * 2);
  return more;
}

void OfflineRun::End(bool stopKey) {
  if (!song_.running) return;
  if (stopKey) song_.HandleEvent(SongEvent::kStop, KeyDirection::kUp);
  if (song_.running) {
    song_.ShutdownSound();
    song_.running = 0;
  }
}
