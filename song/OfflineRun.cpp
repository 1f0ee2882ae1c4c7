#include "song/OfflineRun.h"

#include <algorithm>

#include "audio/SosLibrary.h"
#include "audio/SoundSystem.h"
#include "song/Song.h"

namespace {

// A 16-bit sample as a float: exact, and back again by the same factor.
constexpr float kFullScale = 32768.0f;
// A tail that reaches its end fades out over this long, instead of a click.
constexpr std::uint32_t kFadeMs = 10;

}  // namespace

// The song's sound output while a run with a tail goes: the performance's end (its stop)
// leaves it open, with every sound still playing, until the run lets it close after the tail.
// For the synth it is closed from the stop on.
class OfflineRun::HeldOutput final : public SoundSystem {
 public:
  explicit HeldOutput(SoundSystem& output) : output_(output) {}

  SoundSystem& Output() const { return output_; }
  // Whether the performance has ended and its sounds still play.
  bool Held() const { return held_; }
  // Closes the output, when it was held open.
  void Close() {
    if (held_) output_.ShutDown();
    held_ = false;
  }

  bool StartUp(std::uint16_t driverId, std::uint8_t formatA, std::uint8_t formatB,
               std::uint32_t window, std::string& errorText) override {
    return output_.StartUp(driverId, formatA, formatB, window, errorText);
  }
  bool ShutDown() override {
    held_ = output_.Running();
    return true;
  }
  bool Running() const override { return output_.Running() && !held_; }
  std::uint32_t SamplesPlaying() override { return held_ ? 0 : output_.SamplesPlaying(); }
  std::uint32_t StartSample(const std::uint8_t* record, std::uint16_t& handle) override {
    return output_.StartSample(record, handle);
  }
  std::uint32_t StopSample(std::uint16_t handle) override { return output_.StopSample(handle); }
  void SetDueTime(std::int64_t dueNs) override { output_.SetDueTime(dueNs); }
  std::int64_t HeardAfterNs() override { return output_.HeardAfterNs(); }
  bool OutputLost() override { return output_.OutputLost(); }

 private:
  SoundSystem& output_;
  bool held_ = false;
};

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
  // With a tail, a stop leaves the sounds playing for it.
  HeldOutput held(song_.synth.Sound());
  if (settings.tailMs > 0) {
    held_ = &held;
    song_.synth.UseSoundSystem(held);
  }
  auto next = settings.events.cbegin();
  bool ended = false;
  Outcome outcome = Outcome::lengthReached;
  std::uint32_t ms = 0;
  for (; ms < settings.lengthMs; ++ms) {
    if (cancelled_.load()) {
      outcome = Outcome::cancelled;
      break;
    }
    Millisecond(settings, ms, next, true);
    if (out_.size() >= std::size_t{kSinkFrames} * 2 && !Hand(kSinkFrames, sink)) {
      outcome = Outcome::cancelled;
      break;
    }
    if (!song_.running && !ended) {
      ended = true;
      outcome = Outcome::performanceEnded;
      if (settings.untilEnd) {
        ++ms;
        break;
      }
    }
  }
  if (outcome != Outcome::cancelled && settings.tailMs > 0 && !Tail(settings, ms, sink)) {
    outcome = Outcome::cancelled;
  }
  if (held_) {
    song_.synth.UseSoundSystem(held.Output());
    held.Close();
    held_ = nullptr;
  }
  const auto left = static_cast<std::uint32_t>(out_.size() / 2);
  if (outcome != Outcome::cancelled && left > 0 && !Hand(left, sink)) outcome = Outcome::cancelled;
  // Silence to the end counts as the performance's end too: it did end.
  return outcome == Outcome::lengthReached && ended ? Outcome::performanceEnded : outcome;
}

bool OfflineRun::Tail(const Settings& settings, std::uint32_t ms, const Sink& sink) {
  if (!song_.running && !held_->Held()) return true;
  SosLibrary& output = ProgramSoundLibrary();
  const std::uint32_t end = ms + std::min(settings.tailMs, kLongestTailMs);
  const std::uint64_t endFrame = std::uint64_t{end} * rate_ / 1000;
  // The performance's own time stays where its run ended: a stop key after the tail (a
  // recording's) comes there.
  const std::uint32_t performed = clock_.now;
  auto none = settings.events.cend();
  bool more = true;
  for (; more && ms < end && output.SamplesPlaying() > 0; ++ms) {
    if (cancelled_.load()) {
      more = false;
      break;
    }
    const std::uint64_t before = framesDone_.load();
    Millisecond(settings, ms, none, false);
    if (ms + kFadeMs >= end) {
      FadeOut(static_cast<std::uint32_t>(framesDone_.load() - before), endFrame);
    }
    more = out_.size() < std::size_t{kSinkFrames} * 2 || Hand(kSinkFrames, sink);
  }
  clock_.now = performed;
  return more;
}

void OfflineRun::FadeOut(std::uint32_t frames, std::uint64_t end) {
  const std::uint64_t fadeFrames = std::uint64_t{kFadeMs} * rate_ / 1000;
  const std::uint64_t first = framesDone_.load() - frames;
  float* at = out_.data() + out_.size() - std::size_t{frames} * 2;
  for (std::uint64_t f = first; f < first + frames; ++f, at += 2) {
    const float gain =
        std::min(1.0f, static_cast<float>(end - f - 1) / static_cast<float>(fadeFrames));
    at[0] *= gain;
    at[1] *= gain;
  }
}

void OfflineRun::Millisecond(const Settings& settings, std::uint32_t ms,
                             std::vector<Event>::const_iterator& next, bool perform) {
  clock_.now = ms;
  bool typed = false;
  for (; perform && next != settings.events.cend() && next->ms <= ms; ++next) {
    song_.HandleEvent(next->code, next->direction);
    typed = true;
  }
  // The program's loop runs a pass after the keys it handled, and when one falls due.
  if (perform && (!settings.duePasses || typed || clock_.Nanoseconds() >= duePass_)) {
    song_.HandleEvent(SongEvent::kTick, KeyDirection::kNone);
    duePass_ = song_.NextPassNs();
  }
  const std::uint64_t done = framesDone_.load();
  const auto frames = static_cast<std::uint32_t>(std::uint64_t{ms + 1} * rate_ / 1000 - done);
  block_.assign(std::size_t{frames} * channels_, 0);
  // Once the performance has ended the output is off (unless held for a tail): what follows is
  // silence. The block's first frame lies on the clock's time line, so every note lands on its
  // due frame.
  const auto time = static_cast<std::int64_t>(done * 1000000000 / rate_);
  if (song_.running || (held_ && held_->Held())) {
    ProgramSoundLibrary().RenderAt(block_.data(), frames, time);
  }
  for (std::uint32_t f = 0; f < frames; ++f) {
    out_.push_back(block_[std::size_t{f} * channels_] / kFullScale);
    out_.push_back(block_[std::size_t{f} * channels_ + channels_ - 1] / kFullScale);
  }
  framesDone_.store(done + frames);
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
