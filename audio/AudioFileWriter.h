#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct sf_private_tag;

// The kinds of sound file a mix can be exported as.
enum class AudioFormat { wav16, wav24, flac, vorbis, mp3 };

struct AudioFormatInfo {
  AudioFormat format;
  const char* description;  // as the save dialog lists it
  const char* extension;    // with its dot
  bool lossless;
};

// The formats the sound-file library of this system can write, in the save dialog's order.
std::vector<AudioFormatInfo> WritableAudioFormats();
const AudioFormatInfo& Info(AudioFormat format);
// The format a file name asks for by its extension (".wav" is 16-bit); none for another.
std::optional<AudioFormat> AudioFormatForPath(std::string_view path);

// Writes 16-bit frames to a sound file the safe way: into a new temporary file beside `path`,
// which only Commit puts in its place (put on the disk, then renamed over it). A writer that
// goes without a commit, or whose commit fails, leaves no file behind and `path` as it was;
// Error() then says why.
//
// The encoder runs on a thread of its own, so that the frames are made while the last ones are
// encoded: Write queues a copy of its frames (waiting while a few blocks wait already), and a
// failure of the encoder or the disk shows at a later Write or at Commit. One thread calls the
// writer's functions.
class AudioFileWriter {
 public:
  AudioFileWriter(std::string path, AudioFormat format, int rate, int channels);
  ~AudioFileWriter();
  AudioFileWriter(const AudioFileWriter&) = delete;
  AudioFileWriter& operator=(const AudioFileWriter&) = delete;

  // False once anything failed, the opening included.
  bool Ok() const;
  std::string Error() const;
  // Appends `frames` frames (interleaved when stereo): false when the file has failed.
  bool Write(const std::int16_t* samples, std::size_t frames);
  // Finishes the file and puts it at `path`: false (and no file) when that fails.
  bool Commit();

  // Blocks queued for the encoder at most.
  static constexpr std::size_t kQueuedBlocks = 8;

 private:
  // Keeps the first error, `what` after the path; Fail also discards the file.
  void Note(const std::string& what);
  void Fail(const std::string& what);
  void Discard();
  // The encoder's thread: writes the queued blocks until told to finish or to stop.
  void Encode();
  // Writes one block into the file: false (with the error noted) when it failed.
  bool WriteBlock(const std::vector<std::int16_t>& samples);
  // Waits for the encoder's thread; `drain`: after it has written every block queued.
  void Join(bool drain);

  std::string path_;
  std::string temporary_;
  int fd_ = -1;
  sf_private_tag* file_ = nullptr;

  mutable std::mutex mutex_;
  std::condition_variable ready_;                 // a block waits, or the encoder is to finish
  std::condition_variable space_;                 // a block was taken, or the encoder failed
  std::deque<std::vector<std::int16_t>> queue_;   // under mutex_
  std::vector<std::vector<std::int16_t>> spare_;  // blocks written, for reuse; under mutex_
  bool finish_ = false;                           // under mutex_: no more blocks come
  bool stop_ = false;                             // under mutex_: the file is abandoned
  bool failed_ = false;                           // under mutex_
  std::string error_;                             // under mutex_ while the encoder runs
  std::thread encoder_;
  // Lossy encoders take floats: Debian 12's MP3 encoder mangles 16-bit writes (their level
  // changes with the size of each write), and its float path is exact and steady.
  bool floats_ = false;
  int channels_ = 0;
  std::vector<float> buffer_;  // encoder thread
  // The library writes through these, so that a failed write is seen even where an encoder
  // does not pass it on (the MP3 encoder does not).
  int ioError_ = 0;
  friend struct AudioFileIo;
};
