#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "audio/AudioFileWriter.h"

// Where an offline render of the mix sends its sound: the format first, then blocks of frames
// with the part of the render done so far. Write answers false when the render is to stop: the
// export was cancelled or the file cannot take more.
class ExportOutput {
 public:
  virtual ~ExportOutput() = default;
  virtual bool Start(int rate, int channels) = 0;
  virtual bool Write(const std::int16_t* samples, std::size_t frames, double done) = 0;
  // The render's own way to stop at once, called from any thread when the export is
  // cancelled (at once when it was already); an empty function takes it away again.
  virtual void StopWith(std::function<void()> stop) { (void)stop; }
};

// An offline render of the mix: sends it to the output and answers true, or false with the
// reason in `error`. It runs on the export's worker thread.
using ExportRender = std::function<bool(ExportOutput& output, std::string& error)>;

// Exports the mix to a sound file: the render runs on a worker thread of its own, into a
// temporary file that becomes `path` only when the render is complete. A cancelled or failed
// export leaves no file behind, and an old file at `path` as it was. The main thread follows
// it through State and Done and may Cancel it.
class AudioExport final : private ExportOutput {
 public:
  enum class State { running, done, cancelled, failed };

  AudioExport(ExportRender render, std::string path, AudioFormat format);
  // Cancels a running export and waits for its thread.
  ~AudioExport() override;
  AudioExport(const AudioExport&) = delete;
  AudioExport& operator=(const AudioExport&) = delete;

  State Current() const { return state_.load(std::memory_order_acquire); }
  // The part done, 0 to 1.
  double Done() const { return done_.load(std::memory_order_relaxed); }
  // Asks the render to stop; Current() becomes cancelled once its thread has cleaned up.
  void Cancel();
  // Waits for the thread (the state is final afterwards).
  void Wait();
  // Why it failed.
  std::string Error() const;

 private:
  bool Start(int rate, int channels) override;
  bool Write(const std::int16_t* samples, std::size_t frames, double done) override;
  void StopWith(std::function<void()> stop) override;
  void Run();

  ExportRender render_;
  const std::string path_;
  const AudioFormat format_;
  std::unique_ptr<AudioFileWriter> writer_;  // worker thread
  std::atomic<State> state_{State::running};
  std::atomic<double> done_{0};
  std::atomic<bool> cancel_{false};
  mutable std::mutex mutex_;
  std::string error_;
  std::function<void()> stop_;  // under mutex_
  std::thread worker_;
};
