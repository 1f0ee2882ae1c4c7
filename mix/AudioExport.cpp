/*
 * Runs a render on a thread of its own and serves as the render's output. Start opens the file
 * writer, Write feeds it and publishes progress, and Run sets the final state once the render
 * returns. The main thread and the worker share the cancel flag, the stop callback under the
 * mutex, and the state.
 */
#include "mix/AudioExport.h"

AudioExport::AudioExport(ExportRender render, std::string path, AudioFormat format)
    : render_(std::move(render)), path_(std::move(path)), format_(format) {
  // The thread starts in the body, so every member is ready when Run begins.
  worker_ = std::thread([this] { Run(); });
}

AudioExport::~AudioExport() {
  Cancel();
  Wait();
}

void AudioExport::Wait() {
  if (worker_.joinable()) worker_.join();
}

void AudioExport::Cancel() {
  cancel_.store(true, std::memory_order_relaxed);
  std::lock_guard lock(mutex_);
  if (stop_) stop_();
}

void AudioExport::StopWith(std::function<void()> stop) {
  std::lock_guard lock(mutex_);
  stop_ = std::move(stop);
  // Cancel and StopWith both take the mutex, so a stop set just after a Cancel is still called
  // here.
  if (stop_ && cancel_.load(std::memory_order_relaxed)) stop_();
}

std::string AudioExport::Error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

bool AudioExport::Start(int rate, int channels) {
  writer_ = std::make_unique<AudioFileWriter>(path_, format_, rate, channels);
  return writer_->Ok() && !cancel_.load(std::memory_order_relaxed);
}

bool AudioExport::Write(const std::int16_t* samples, std::size_t frames, double done) {
  if (cancel_.load(std::memory_order_relaxed) || !writer_ || !writer_->Write(samples, frames)) {
    return false;
  }
  done_.store(done, std::memory_order_relaxed);
  return true;
}

void AudioExport::Run() {
  std::string error;
  const bool rendered = render_(*this, error);
  State state = State::done;
  // Cancellation wins over every failure, and a writer failure wins over the render's own answer.
  if (cancel_.load(std::memory_order_relaxed)) {
    state = State::cancelled;
  } else if (writer_ && !writer_->Ok()) {
    error = writer_->Error();
    state = State::failed;
  } else if (!rendered || !writer_) {
    if (error.empty()) error = path_ + ": the mix could not be rendered";
    state = State::failed;
  } else if (!writer_->Commit()) {
    error = writer_->Error();
    state = State::failed;
  }
  // A writer that was not committed takes its temporary file with it.
  writer_.reset();
  if (state == State::done) done_.store(1, std::memory_order_relaxed);
  {
    std::lock_guard lock(mutex_);
    error_ = error;
  }
  // Stored with release after error_, so a caller that sees a final state also reads its error.
  state_.store(state, std::memory_order_release);
}
