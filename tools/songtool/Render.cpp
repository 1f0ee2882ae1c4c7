#include "tools/songtool/Render.h"

#include "audio/AudioFileWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <vector>

#include "audio/SosLibrary.h"
#include "midi/MemMidiFile.h"
#include "mix/MixFile.h"
#include "song/Song.h"
#include "song/SongLoader.h"

namespace {

constexpr std::uint32_t kLongest = 3600 * 1000;  // an hour at most, unless asked for more
constexpr std::uint32_t kFallback = 60 * 1000;   // a song with nothing to measure: a minute

struct TimedEvent {
  std::uint32_t ms;
  std::int16_t code;
  std::int16_t direction;
};

bool ReadEvents(const std::string& path, std::vector<TimedEvent>& events, std::string& error) {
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
  std::stable_sort(events.begin(), events.end(),
                   [](const TimedEvent& a, const TimedEvent& b) { return a.ms < b.ms; });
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

// The tick of a track's last event. The read position stays where it was: a track that is
// about to play has read its first event already.
std::uint32_t LastTick(CTrack& track) {
  const std::size_t position = track.midiData.Position();
  std::uint32_t last = 0, time;
  std::uint8_t bytes[3];
  track.midiData.BeginRead();
  while (track.midiData.ReadEvent(time, bytes) == CMemMidiFile::kOk) last = std::max(last, time);
  track.midiData.SetPosition(position);
  return last;
}

// How long a render without --seconds may last at most, and what says so.
struct Limit {
  std::uint32_t ms;
  std::string why;
};

// The milliseconds of `ticks` on the song's clock (which counts (ms x tickRate) / 256), or
// 0 when the clock does not run.
std::uint32_t TicksToMs(const CSong& song, std::uint32_t ticks) {
  if (song.performance.tickRate == 0) return 0;
  const std::uint64_t ms =
      (std::uint64_t{ticks} * 256 + song.performance.tickRate - 1) / song.performance.tickRate;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, kLongest));
}

// The milliseconds of one pass of `track`: to its loop length (whose millisecond would start
// it again), and at least through the millisecond of its last event; 0 when the clock does
// not run or nothing comes after tick 0.
std::uint32_t PassMs(const CSong& song, CTrack& track) {
  const std::uint32_t last = LastTick(track);
  const std::uint32_t through =
      last == 0 || song.performance.tickRate == 0 ? 0 : TicksToMs(song, last) + 1;
  return std::max(TicksToMs(song, track.loopLength), through);
}

// A mix that plays is the performance: the render lasts as long as it. Otherwise a song
// track that does not loop ends the performance by itself, and one that loops is heard once
// through, or until a second after the last typed event.
Limit LongestRender(CSong& song, const std::vector<TimedEvent>& events, const char* mixName) {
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

int Render(const RenderOptions& options, std::ostream& out, std::ostream& err) {
  auto fail = [&err](const std::string& message) {
    err << "songtool render: " << message << "\n";
    return 1;
  };
  if (options.seconds < 0 || options.seconds * 1000 >= 4294967295.0) {
    return fail("--seconds must be more than 0 and less than 4294967");
  }
  std::vector<TimedEvent> events;
  std::string error;
  if (!options.events.empty() && !ReadEvents(options.events, events, error)) return fail(error);

  // The program's own loader, with its pool and its messages.
  CSong* loaded = nullptr;
  const SongRead read = ReadSongFile(options.song.c_str(), loaded, {});
  std::unique_ptr<CSong, SongDeleter> song(loaded);
  if (read.outcome != SongRead::loaded) return fail(options.song + ": " + read.text);

  platform::ManualClock clock;
  std::FILE* traceFile = nullptr;
  if (!options.trace.empty()) {
    traceFile = std::fopen(options.trace.c_str(), "w");
    if (!traceFile) return fail("cannot write " + options.trace);
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> traceCloser(
      traceFile, [](std::FILE* f) { return f ? std::fclose(f) : 0; });
  Trace trace(traceFile, clock);
  ProgramKeys keys;
  song->Attach(clock, trace, keys);
  if (traceFile) song->synth.SetObserver(&trace);

  if (!options.mix.empty()) {
    // The program's reader, and its message for a file it refuses.
    const MixOpen opened = OpenMixFile(song->mix, options.mix);
    if (opened != MixOpen::ok) {
      const MixMessage message = MixOpenMessage(opened, options.mix);
      return fail(options.mix + ": the program would show \"" + message.text + "\" (" +
                  message.caption + ")");
    }
  } else if (options.events.empty() && song->demoMixTrack.loopLength != 0) {
    song->mix.Set(&song->demoMixTrack, false);
  }

  if (song->InitSound(0, SosLibrary::kDriverDirectory, 0) != 0) {
    char text[CSynth::kErrorTextSize];
    song->synth.GetErrorText(text);
    return fail(std::string("cannot start the sound library: ") + text);
  }
  SosLibrary& library = ProgramSoundLibrary();
  const std::uint32_t rate = library.OutputRate();
  const int channels = song->sampleFormatB == 1 ? 2 : 1;
  // The format by the output's extension; any other name is a 16-bit WAV file.
  AudioFileWriter wav(options.output,
                      AudioFormatForPath(options.output).value_or(AudioFormat::wav16),
                      static_cast<int>(rate), channels);
  if (!wav.Ok()) {
    song->ShutdownSound();
    return fail("cannot write " + wav.Error());
  }

  const bool record = !options.record.empty();
  if (record) song->mix.ArmRecording();
  song->StartPerformance();
  if (record && !song->mix.Recording()) {
    song->ShutdownSound();
    return fail("the song pool has no room for a recording");
  }
  const char* mixName = options.mix.empty() ? "the demo mix" : "the mix file";
  const Limit limit = options.seconds > 0
                          ? Limit{static_cast<std::uint32_t>(options.seconds * 1000), "--seconds"}
                          : LongestRender(*song, events, mixName);
  std::vector<std::int16_t> block;
  OutputLevel level;
  std::uint64_t framesDone = 0;
  auto next = events.begin();
  bool ended = false, songEnded = false;
  std::int64_t duePass = 0;
  for (std::uint32_t ms = 0; ms < limit.ms; ++ms) {
    clock.now = ms;
    bool typed = false;
    for (; next != events.end() && next->ms <= ms; ++next) {
      song->HandleEvent(next->code, next->direction);
      typed = true;
    }
    // The program's loop runs a pass after the keys it handled, and when one falls due.
    if (!options.duePasses || typed || clock.Nanoseconds() >= duePass) {
      song->HandleEvent(kTick, kNoDirection);
      duePass = song->NextPassNs();
    }
    const auto frames =
        static_cast<std::uint32_t>(std::uint64_t{ms + 1} * rate / 1000 - framesDone);
    block.assign(std::size_t{frames} * channels, 0);
    // Once the performance has ended the output is off: what follows is silence. The block's
    // first frame lies on the clock's time line, so every note lands on its due frame.
    const auto time = static_cast<std::int64_t>(framesDone * 1000000000 / rate);
    if (song->running) library.RenderAt(block.data(), frames, time);
    level.Take(block);
    if (!wav.Write(block.data(), frames)) break;
    framesDone += frames;
    if (!song->running && !ended) {
      ended = true;
      songEnded = song->songTrack.endOfData == 1 && song->songTrack.loops != 1;
      if (options.seconds <= 0) break;
    }
  }
  // Escape's release ends the performance, and the recording becomes the song's mix.
  if (song->running && record) song->HandleEvent(kStop, kKeyUp);
  if (song->running) {
    song->ShutdownSound();
    song->running = 0;
  }
  if (!wav.Commit()) return fail("cannot write " + wav.Error());
  if (record && song->mix.Track()->SaveData(options.record) != 0) {
    return fail(song->mix.Track()->midiData.Size() > 4 ? "cannot write " + options.record
                                                       : "nothing was recorded");
  }
  std::string why = "as --seconds asked";
  if (options.seconds <= 0) {
    why = !ended                       ? "stopped at " + limit.why
          : !song->songTrack.HasData() ? "the song has no song track: a performance ends at once"
          : songEnded                  ? "the song track ended"
                                       : "the performance was stopped";
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(framesDone) / rate);
  out << options.output << ": " << seconds << " s of " << rate << " Hz "
      << (channels == 2 ? "stereo" : "mono") << "; " << why << "\n"
      << options.output << ": " << level.Report() << "\n";
  if (record) out << options.record << ": the performance, recorded as a mix\n";
  return 0;
}

}  // namespace

int RenderSong(const RenderOptions& options, std::ostream& out, std::ostream& err) {
  const int result = Render(options, out, err);
  songPool.ReleaseMemoryPool();
  return result;
}
