#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
class AudioFileWriter {
 public:
  AudioFileWriter(std::string path, AudioFormat format, int rate, int channels);
  ~AudioFileWriter();
  AudioFileWriter(const AudioFileWriter&) = delete;
  AudioFileWriter& operator=(const AudioFileWriter&) = delete;

  // False once anything failed, the opening included.
  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  // Appends `frames` frames (interleaved when stereo): false when they could not be written.
  bool Write(const std::int16_t* samples, std::size_t frames);
  // Finishes the file and puts it at `path`: false (and no file) when that fails.
  bool Commit();

 private:
  void Fail(const std::string& what);
  void Discard();

  std::string path_;
  std::string temporary_;
  int fd_ = -1;
  sf_private_tag* file_ = nullptr;
  std::string error_;
  // Lossy encoders take floats: Debian 12's MP3 encoder mangles 16-bit writes (their level
  // changes with the size of each write), and its float path is exact and steady.
  bool floats_ = false;
  int channels_ = 0;
  std::vector<float> buffer_;
  // The library writes through these, so that a failed write is seen even where an encoder
  // does not pass it on (the MP3 encoder does not).
  int ioError_ = 0;
  friend struct AudioFileIo;
};
