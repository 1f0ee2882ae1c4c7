/*
 * Writes a mix to a sound file through libsndfile, never touching the destination until the end.
 * The constructor creates an exclusive temporary file beside the path, opens libsndfile on it
 * through the AudioFileIo callbacks and starts the encoder thread. Write queues copies of frames
 * under the mutex, Encode takes them off on that thread and WriteBlock hands them to the library,
 * and the two meet on the ready_ and space_ condition variables. Commit drains the queue, closes,
 * syncs and renames the temporary over the path; any failure on the way removes the temporary
 * through Discard instead.
 */
#include "audio/AudioFileWriter.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "soundlib/Rates.h"

namespace {

// Pairs the format's public description with the libsndfile format word that writes it.
struct Format {
  AudioFormatInfo info;
  int sndfile;  // the library's major and minor format
};

// Vorbis and MP3 at the library's compression level 0.4 of 0 (best) to 1: Vorbis quality 0.6,
// MP3 variable bit rate quality 4; the demo mix comes to about 150 and 100 kbit/s. What a player
// sends to a friend. (A lower Vorbis quality would not encode faster: the encoder's analysis,
// the same at every quality, takes its time.)
constexpr double kLossyQuality = 0.4;

// Order matters twice: it is the order WritableAudioFormats lists, and AudioFormatForPath takes
// the first entry whose extension matches, so the 16-bit WAV must stay ahead of the 24-bit one.
constexpr Format kFormats[] = {
    {{AudioFormat::wav16, "WAV, 16-bit (*.wav)", ".wav", true}, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    {{AudioFormat::wav24, "WAV, 24-bit (*.wav)", ".wav", true}, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
    {{AudioFormat::flac, "FLAC (*.flac)", ".flac", true}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    {{AudioFormat::vorbis, "Ogg Vorbis (*.ogg)", ".ogg", false}, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    {{AudioFormat::mp3, "MP3 (*.mp3)", ".mp3", false}, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
};

const Format& Find(AudioFormat format) {
  return *std::find_if(std::begin(kFormats), std::end(kFormats),
                       [format](const Format& f) { return f.info.format == format; });
}

// Asks libsndfile whether this build can write the format, probing with the song rate in stereo
// rather than the rate a writer is later opened with.
bool Writable(const Format& format) {
  SF_INFO info{};
  info.samplerate = sos::kSongRate;
  info.channels = 2;
  info.format = format.sndfile;
  return sf_format_check(&info) != 0;
}

}  // namespace

// The file's operations for the library, on the writer's descriptor.
struct AudioFileIo {
  // The library's user-data pointer is the writer the constructor passed to sf_open_virtual.
  static AudioFileWriter& Of(void* writer) { return *static_cast<AudioFileWriter*>(writer); }
  static sf_count_t Length(void* writer) {
    struct stat status {};
    return ::fstat(Of(writer).fd_, &status) == 0 ? status.st_size : -1;
  }
  static sf_count_t Seek(sf_count_t offset, int whence, void* writer) {
    return ::lseek(Of(writer).fd_, offset, whence);
  }
  static sf_count_t Read(void* data, sf_count_t count, void* writer) {
    const ssize_t n = ::read(Of(writer).fd_, data, static_cast<std::size_t>(count));
    // A read error is reported to the library as zero bytes read.
    return n < 0 ? 0 : n;
  }
  // Loops until every byte is written because write may write only part, retrying on EINTR; a
  // write of zero bytes counts as ENOSPC, and only the first error is kept in ioError_ for
  // WriteBlock and Commit to report.
  static sf_count_t Write(const void* data, sf_count_t count, void* writer) {
    AudioFileWriter& self = Of(writer);
    sf_count_t done = 0;
    while (done < count) {
      const ssize_t n = ::write(self.fd_, static_cast<const char*>(data) + done,
                                static_cast<std::size_t>(count - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (!self.ioError_) self.ioError_ = n < 0 ? errno : ENOSPC;
        break;
      }
      done += n;
    }
    return done;
  }
  static sf_count_t Tell(void* writer) { return ::lseek(Of(writer).fd_, 0, SEEK_CUR); }
};

std::vector<AudioFormatInfo> WritableAudioFormats() {
  std::vector<AudioFormatInfo> formats;
  for (const Format& format : kFormats) {
    if (Writable(format)) formats.push_back(format.info);
  }
  return formats;
}

const AudioFormatInfo& Info(AudioFormat format) {
  return Find(format).info;
}

// A dot followed later by a slash belongs to a directory, so "mix.v1/song" has no extension; the
// extension is lowered first, so "Song.WAV" gives wav16.
std::optional<AudioFormat> AudioFormatForPath(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return {};
  std::string extension(path.substr(dot));
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".oga") return AudioFormat::vorbis;
  // The first format of an extension: ".wav" is 16-bit.
  for (const Format& format : kFormats) {
    if (extension == format.info.extension) return format.info.format;
  }
  return {};
}

AudioFileWriter::AudioFileWriter(std::string path, AudioFormat format, int rate, int channels)
    : path_(std::move(path)), floats_(!Info(format).lossless), channels_(channels) {
  // Shared by all writers so that two writers in one process pick different names, e.g.
  // "out.wav.4321.0.part" then "out.wav.4321.1.part"; O_EXCL makes an existing file count as
  // taken, up to 100 names, and any error other than EEXIST ends the search at once.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temporary_ =
        path_ + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".part";
    fd_ = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    // Cleared before Fail so that Discard does not unlink a file this writer did not create.
    temporary_.clear();
    Fail(std::strerror(errno));
    return;
  }
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = Find(format).sndfile;
  SF_VIRTUAL_IO io{AudioFileIo::Length, AudioFileIo::Seek, AudioFileIo::Read, AudioFileIo::Write,
                   AudioFileIo::Tell};
  // Every byte the library writes goes through AudioFileIo to fd_, so ioError_ sees failures the
  // encoder itself may hide.
  file_ = sf_open_virtual(&io, SFM_WRITE, &info, this);
  if (!file_) {
    Fail(sf_strerror(nullptr));
    return;
  }
  if (!Info(format).lossless) {
    double quality = kLossyQuality;
    sf_command(file_, SFC_SET_COMPRESSION_LEVEL, &quality, sizeof quality);
  }
  // The thread starts only after a successful open; Write and Join check joinable, so a writer
  // whose open failed refuses every Write.
  encoder_ = std::thread([this] { Encode(); });
}

// Stops the encoder without writing what is still queued, then removes the temporary unless Commit
// already renamed it.
AudioFileWriter::~AudioFileWriter() {
  Join(false);
  Discard();
}

bool AudioFileWriter::Ok() const {
  std::lock_guard lock(mutex_);
  return error_.empty();
}

std::string AudioFileWriter::Error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void AudioFileWriter::Note(const std::string& what) {
  std::lock_guard lock(mutex_);
  if (error_.empty()) error_ = path_ + ": " + what;
}

void AudioFileWriter::Fail(const std::string& what) {
  Note(what);
  Discard();
}

// The sound file is closed before the descriptor, since closing it can still write through the
// callbacks onto fd_.
void AudioFileWriter::Discard() {
  if (file_) sf_close(file_);
  file_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

bool AudioFileWriter::Write(const std::int16_t* samples, std::size_t frames) {
  std::unique_lock lock(mutex_);
  if (!encoder_.joinable()) return false;
  // Blocks while kQueuedBlocks blocks wait; a failure of the encoder wakes it through space_ so it
  // cannot wait forever.
  space_.wait(lock, [this] { return queue_.size() < kQueuedBlocks || failed_; });
  if (failed_) return false;
  std::vector<std::int16_t> block;
  // Reuses the storage of a block already written, so steady writing stops allocating after the
  // first few blocks.
  if (!spare_.empty()) {
    block = std::move(spare_.back());
    spare_.pop_back();
  }
  // A frame holds one sample per channel, so 256 stereo frames copy 512 samples.
  block.assign(samples, samples + frames * static_cast<std::size_t>(channels_));
  queue_.push_back(std::move(block));
  lock.unlock();
  ready_.notify_one();
  return true;
}

void AudioFileWriter::Encode() {
  for (;;) {
    std::vector<std::int16_t> block;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return !queue_.empty() || finish_ || stop_; });
      // A stop ends the thread even with blocks queued; a finish ends it only once the queue is
      // empty.
      if (stop_ || queue_.empty()) return;
      block = std::move(queue_.front());
      queue_.pop_front();
    }
    // Encoding runs outside the lock so that Write can queue the next block meanwhile.
    const bool written = WriteBlock(block);
    std::lock_guard lock(mutex_);
    spare_.push_back(std::move(block));
    // A failed block makes the next Write return false and ends the thread.
    failed_ = !written;
    space_.notify_one();
    if (failed_) return;
  }
}

bool AudioFileWriter::WriteBlock(const std::vector<std::int16_t>& samples) {
  const auto frames = static_cast<sf_count_t>(samples.size() / static_cast<std::size_t>(channels_));
  sf_count_t written = 0;
  if (floats_) {
    buffer_.resize(samples.size());
    // Dividing by 32768 maps the 16-bit range onto [-1, 1): -32768 becomes -1.0 and 16384 becomes
    // 0.5.
    for (std::size_t i = 0; i < buffer_.size(); ++i) buffer_[i] = samples[i] / 32768.0f;
    written = sf_writef_float(file_, buffer_.data(), frames);
  } else {
    written = sf_writef_short(file_, samples.data(), frames);
  }
  // A full frame count is not enough: the descriptor error is checked too, for an encoder that
  // reports success after a failed write.
  if (!ioError_ && written == frames) return true;
  Note(ioError_ ? std::strerror(ioError_) : sf_strerror(file_));
  return false;
}

void AudioFileWriter::Join(bool drain) {
  if (!encoder_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    finish_ = true;
    stop_ = !drain;
  }
  ready_.notify_one();
  encoder_.join();
}

// Steps go in order: drain the queue, close the sound file so it writes its last data, fsync and
// close the descriptor, and rename only once the data is on disk.
bool AudioFileWriter::Commit() {
  Join(true);
  // A null file means the opening failed and its error is already noted.
  if (!file_) return false;
  if (!Ok()) {
    Discard();
    return false;
  }
  sf_write_sync(file_);
  const int closed = sf_close(file_);
  file_ = nullptr;
  // The encoders write their last blocks as the file closes.
  if (ioError_ || closed != 0) {
    Fail(ioError_ ? std::strerror(ioError_) : sf_error_number(closed));
    return false;
  }
  if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
    // Marked closed before Fail so that Discard does not close the descriptor a second time.
    fd_ = -1;
    Fail(std::strerror(errno));
    return false;
  }
  fd_ = -1;
  // The temporary sits in the destination's directory, so the rename replaces the path in one
  // step.
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    Fail(std::strerror(errno));
    return false;
  }
  // Nothing is left for the destructor's Discard to unlink.
  temporary_.clear();
  return true;
}
