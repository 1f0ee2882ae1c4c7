#include "tools/songtool/Render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "audio/AudioFileWriter.h"
#include "midi/MemMidiFile.h"
#include "mix/MixFile.h"
#include "song/OfflineRun.h"
#include "song/PassLength.h"
#include "song/Song.h"
#include "song/SongLoader.h"

namespace {

constexpr std::uint32_t kLongest = kLongestPassMs;  // an hour at most, unless asked for more
constexpr std::uint32_t kFallback = 60 * 1000;      // a song with nothing to measure: a minute

bool ReadEvents(const std::string& path, std::vector<OfflineRun::Event>& events,
                std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    line = line.substr(0, line.find('#'));
    std::istringstream fields(line);
    long ms, code, direction;
    if (!(fields >> ms)) continue;  // a blank or comment line
    std::string rest;
    if (!(fields >> code >> direction) || (fields >> rest) || ms < 0 || code < 0 || code > 32767 ||
        (direction != 0 && direction != 24 && direction != 25)) {
      error = path + ":" + std::to_string(number) + ": expected MS CODE DIRECTION (24 or 25)";
      return false;
    }
    events.push_back({static_cast<std::uint32_t>(ms), static_cast<std::int16_t>(code),
                      static_cast<std::int16_t>(direction)});
  }
  std::stable_sort(
      events.begin(), events.end(),
      [](const OfflineRun::Event& a, const OfflineRun::Event& b) { return a.ms < b.ms; });
  return true;
}

// Writes one JSON object a line for every note that reaches the synth, every event handled
// and the end of the performance.
class Trace final : public NoteObserver, public SongView {
 public:
  Trace(std::FILE* out, const platform::ManualClock& clock) : out_(out), clock_(clock) {}

  void NoteOn(std::uint8_t channel, std::uint8_t key, std::uint8_t velocity,
              std::uint32_t tick) override {
    Note("noteon", channel, key, velocity, tick);
  }
  void NoteOff(std::uint8_t channel, std::uint8_t key, std::uint8_t velocity,
               std::uint32_t tick) override {
    Note("noteoff", channel, key, velocity, tick);
  }
  void EventHandled(std::int16_t code, std::int16_t direction, std::uint32_t tick) override {
    if (out_) {
      std::fprintf(out_, "{\"ms\":%u,\"tick\":%u,\"ev\":\"event\",\"code\":%d,\"dir\":%d}\n",
                   clock_.now, tick, code, direction);
    }
  }
  void ForgetIndicators() override {
    if (out_) std::fprintf(out_, "{\"ms\":%u,\"ev\":\"stop\"}\n", clock_.now);
  }
  void TakeDisplayState(const std::int16_t (&)[kDisplayValues]) override {}
  void ShowBeat(std::uint32_t, std::uint32_t, std::uint32_t) override {}
  void LightPlay() override {}
  void LightRecord() override {}
  void ToggleBackground() override {}

 private:
  void Note(const char* what, int channel, int key, int velocity, std::uint32_t tick) {
    if (!out_) return;
    std::fprintf(out_, "{\"ms\":%u,\"tick\":%u,\"ev\":\"%s\",\"ch\":%d,\"key\":%d,\"vel\":%d}\n",
                 clock_.now, tick, what, channel, key, velocity);
  }

  std::FILE* out_;
  const platform::ManualClock& clock_;
};

struct SongDeleter {
  void operator()(CSong* song) const { delete song; }
};

// How long a render without --seconds may last at most, and what says so.
struct Limit {
  std::uint32_t ms;
  std::string why;
};

// A mix that plays is the performance: the render lasts as long as it. Otherwise a song
// track that does not loop ends the performance by itself, and one that loops is heard once
// through, or until a second after the last typed event.
Limit LongestRender(CSong& song, const std::vector<OfflineRun::Event>& events,
                    const char* mixName) {
  if (song.mix.Playing()) {
    const std::uint32_t ms = PassMs(song, *song.mix.Track());
    if (ms > 0) return {ms, std::string("the length of ") + mixName};
  }
  if (song.songTrack.loops != 1 || !song.songTrack.HasData()) {
    return {kLongest, "an hour, the longest a render lasts unless --seconds asks for more"};
  }
  std::uint32_t ms = PassMs(song, song.songTrack);
  std::string why = "one pass of the song track, which loops";
  if (!events.empty() && std::uint64_t{events.back().ms} + 1000 > ms) {
    ms = static_cast<std::uint32_t>(std::min<std::uint64_t>(events.back().ms + 1000ull, kLongest));
    why = "a second after the typed performance";
  }
  if (ms == 0) return {kFallback, "a minute: nothing in the song says how long"};
  return {ms, why};
}

// The loudest sample of the output and the samples at full scale: the mixer clamps its sum
// there, so they are what clipped.
class OutputLevel {
 public:
  void Take(const std::vector<std::int16_t>& samples) {
    for (const std::int16_t s : samples) {
      const int magnitude = std::abs(int{s});
      peak_ = std::max(peak_, magnitude);
      if (s == std::numeric_limits<std::int16_t>::max() ||
          s == std::numeric_limits<std::int16_t>::min()) {
        ++clipped_;
      }
    }
  }
  std::string Report() const {
    char text[96];
    if (peak_ == 0) return "silent";
    const double dbfs = 20.0 * std::log10(std::min(1.0, peak_ / 32767.0));
    std::snprintf(text, sizeof text, "peak %.1f dBFS", dbfs == 0.0 ? 0.0 : dbfs);
    std::string report = text;
    report += clipped_ == 0 ? ", no sample clipped"
                            : "; " + std::to_string(clipped_) + " samples clipped at full scale";
    return report;
  }

 private:
  int peak_ = 0;
  std::uint64_t clipped_ = 0;
};

// A render in three steps: its set-up (the song, the trace, the mix, the sound output, the
// sound file and the start of the performance), the run into the sound file, and the report.
class Render {
 public:
  explicit Render(const RenderOptions& options) : options_(options) {}
  ~Render() {
    if (traceFile_) std::fclose(traceFile_);
  }
  Render(const Render&) = delete;
  Render& operator=(const Render&) = delete;

  // Everything before the first pass: empty, or what went wrong.
  std::string SetUp();
  // The performance, into the sound file.
  void Play();
  // The recording saved and what the render did said on `out`: empty, or what went wrong.
  std::string Report(std::ostream& out);

 private:
  std::string OpenOutput();

  const RenderOptions& options_;
  std::vector<OfflineRun::Event> events_;
  std::unique_ptr<CSong, SongDeleter> song_;
  platform::ManualClock clock_;
  ProgramKeys keys_;
  std::FILE* traceFile_ = nullptr;
  std::unique_ptr<Trace> trace_;
  std::unique_ptr<OfflineRun> run_;
  // The sound file, by the output's extension; it is there only once it is complete.
  std::unique_ptr<AudioFileWriter> wav_;
  std::string writeError_;
  bool record_ = false;
  Limit limit_;
  OfflineRun::Outcome outcome_ = OfflineRun::Outcome::lengthReached;
  bool songEnded_ = false;
  OutputLevel level_;
};

std::string Render::SetUp() {
  if (options_.seconds < 0 || options_.seconds * 1000 >= 4294967295.0) {
    return "--seconds must be more than 0 and less than 4294967";
  }
  std::string error;
  if (!options_.events.empty() && !ReadEvents(options_.events, events_, error)) return error;

  // The program's own loader, with its pool and its messages.
  CSong* loaded = nullptr;
  const SongRead read = ReadSongFile(options_.song.c_str(), loaded, {});
  song_.reset(loaded);
  if (read.outcome != SongRead::loaded) return options_.song + ": " + read.text;

  if (!options_.trace.empty()) {
    traceFile_ = std::fopen(options_.trace.c_str(), "w");
    if (!traceFile_) return "cannot write " + options_.trace;
  }
  trace_ = std::make_unique<Trace>(traceFile_, clock_);
  run_ = std::make_unique<OfflineRun>(*song_, clock_, *trace_, keys_);
  if (traceFile_) song_->synth.SetObserver(trace_.get());

  if (!options_.mix.empty()) {
    // The program's reader, and its message for a file it refuses.
    const MixOpen opened = OpenMixFile(song_->mix, options_.mix);
    if (opened != MixOpen::ok) {
      const MixMessage message = MixOpenMessage(opened, options_.mix);
      return options_.mix + ": the program would show \"" + message.text + "\" (" +
             message.caption + ")";
    }
  } else if (options_.events.empty() && song_->demoMixTrack.loopLength != 0) {
    song_->mix.Set(&song_->demoMixTrack, false);
  }
  error = OpenOutput();
  if (!error.empty()) return error;

  record_ = !options_.record.empty();
  if (record_) song_->mix.ArmRecording();
  run_->Start();
  if (record_ && !song_->mix.Recording()) {
    run_->End(false);
    return "the song pool has no room for a recording";
  }
  const char* mixName = options_.mix.empty() ? "the demo mix" : "the mix file";
  limit_ = options_.seconds > 0
               ? Limit{static_cast<std::uint32_t>(options_.seconds * 1000), "--seconds"}
               : LongestRender(*song_, events_, mixName);
  return {};
}

// The sound library's offline output and a sound file of its rate and the song's channels:
// WAV, FLAC, Ogg Vorbis or MP3 by the output's extension, any other a 16-bit WAV file.
std::string Render::OpenOutput() {
  std::string error;
  if (!run_->OpenSound(error)) return "cannot start the sound library: " + error;
  wav_ = std::make_unique<AudioFileWriter>(
      options_.output, AudioFormatForPath(options_.output).value_or(AudioFormat::wav16),
      static_cast<int>(run_->Rate()), run_->Channels());
  if (!wav_->Ok()) {
    song_->ShutdownSound();
    return "cannot write " + wav_->Error();
  }
  return {};
}

void Render::Play() {
  OfflineRun::Settings settings;
  settings.events = std::move(events_);
  settings.lengthMs = limit_.ms;
  settings.untilEnd = options_.seconds <= 0;
  settings.duePasses = options_.duePasses;
  if (options_.tail) settings.tailMs = OfflineRun::kLongestTailMs;
  const int channels = run_->Channels();
  std::vector<std::int16_t> samples;
  outcome_ = run_->Run(settings, [&](const float* frames, std::uint32_t count) {
    // Back to the library's own 16-bit samples, exactly, in the song's channels.
    samples.resize(std::size_t{count} * channels);
    for (std::size_t f = 0; f < count; ++f) {
      for (int c = 0; c < channels; ++c) {
        samples[f * channels + c] = static_cast<std::int16_t>(frames[f * 2 + c] * 32768.0f);
      }
    }
    level_.Take(samples);
    return wav_->Write(samples.data(), count);
  });
  if (outcome_ == OfflineRun::Outcome::performanceEnded) {
    songEnded_ = song_->songTrack.endOfData == 1 && song_->songTrack.loops != 1;
  }
  // Escape's release ends the performance, and the recording becomes the song's mix.
  run_->End(record_);
  if (!wav_->Commit()) writeError_ = "cannot write " + wav_->Error();
  wav_.reset();
}

std::string Render::Report(std::ostream& out) {
  if (!writeError_.empty()) return writeError_;
  if (record_ && song_->mix.Track()->SaveData(options_.record) != 0) {
    return song_->mix.Track()->midiData.Size() > 4 ? "cannot write " + options_.record
                                                   : "nothing was recorded";
  }
  std::string why = "as --seconds asked";
  if (options_.seconds <= 0) {
    why = outcome_ != OfflineRun::Outcome::performanceEnded ? "stopped at " + limit_.why
          : !song_->songTrack.HasData() ? "the song has no song track: a performance ends at once"
          : songEnded_                  ? "the song track ended"
                                        : "the performance was stopped";
  }
  const std::uint32_t rate = run_->Rate();
  const std::uint64_t frames = run_->FramesDone();
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(frames) / rate);
  out << options_.output << ": " << seconds << " s of " << rate << " Hz "
      << (run_->Channels() == 2 ? "stereo" : "mono") << "; " << why << "\n"
      << options_.output << ": " << level_.Report() << "\n";
  if (record_) out << options_.record << ": the performance, recorded as a mix\n";
  return {};
}

int RenderOnce(const RenderOptions& options, std::ostream& out, std::ostream& err) {
  Render render(options);
  std::string error = render.SetUp();
  if (error.empty()) {
    render.Play();
    error = render.Report(out);
  }
  if (error.empty()) return 0;
  err << "songtool render: " << error << "\n";
  return 1;
}

}  // namespace

int RenderSong(const RenderOptions& options, std::ostream& out, std::ostream& err) {
  const int result = RenderOnce(options, out, err);
  songPool.ReleaseMemoryPool();
  return result;
}
