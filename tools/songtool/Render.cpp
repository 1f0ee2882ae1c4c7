#include "tools/songtool/Render.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "audio/SosLibrary.h"
#include "document/Song.h"
#include "midi/MixFile.h"
#include "shell/SongLoader.h"

namespace {

constexpr std::uint32_t kLongest = 3600 * 1000;  // an hour of performance at most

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
  void ShowBeat(std::uint32_t, std::uint32_t) override {}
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

int Fail(const std::string& message) {
  std::cerr << "songtool render: " << message << "\n";
  return 1;
}

int Render(const RenderOptions& options) {
  std::vector<TimedEvent> events;
  std::string error;
  if (!options.events.empty() && !ReadEvents(options.events, events, error)) return Fail(error);

  // The program's own loader, with its pool and its messages.
  CSong* loaded = nullptr;
  const SongRead read = ReadSongFile(options.song.c_str(), loaded, {});
  std::unique_ptr<CSong, SongDeleter> song(loaded);
  if (read.outcome != SongRead::loaded) return Fail(options.song + ": " + read.text);

  platform::ManualClock clock;
  std::FILE* traceFile = nullptr;
  if (!options.trace.empty()) {
    traceFile = std::fopen(options.trace.c_str(), "w");
    if (!traceFile) return Fail("cannot write " + options.trace);
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> traceCloser(
      traceFile, [](std::FILE* f) { return f ? std::fclose(f) : 0; });
  Trace trace(traceFile, clock);
  song->Attach(clock, trace);
  if (traceFile) song->synth.SetObserver(&trace);

  if (!options.mix.empty()) {
    // The program's reader, and its message for a file it refuses.
    const MixOpen opened = OpenMixFile(*song, options.mix);
    if (opened != MixOpen::ok) {
      const MixMessage message = MixOpenMessage(opened, options.mix);
      return Fail(options.mix + ": the program would show \"" + message.text + "\" (" +
                  message.caption + ")");
    }
  } else if (options.events.empty() && song->demoMixTrack.loopLength != 0) {
    song->SetMixTrack(&song->demoMixTrack, false);
  }

  if (song->InitSound(0, SosLibrary::kDriverDirectory, 0) != 0) {
    char text[CSynth::kErrorTextSize];
    song->synth.GetErrorText(text);
    return Fail(std::string("cannot start the sound library: ") + text);
  }
  SosLibrary& library = ProgramSoundLibrary();
  const std::uint32_t rate = library.OutputRate();
  const int channels = song->sampleFormatB == 1 ? 2 : 1;
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* wav = sf_open(options.output.c_str(), SFM_WRITE, &info);
  if (!wav) {
    song->ShutdownSound();
    return Fail("cannot write " + options.output + ": " + sf_strerror(nullptr));
  }

  song->StartPerformance();
  song->running = 1;
  const std::uint32_t endMs =
      options.seconds > 0 ? static_cast<std::uint32_t>(options.seconds * 1000) : kLongest;
  std::vector<std::int16_t> block;
  std::uint64_t framesDone = 0;
  auto next = events.begin();
  for (std::uint32_t ms = 0; ms < endMs; ++ms) {
    clock.now = ms;
    for (; next != events.end() && next->ms <= ms; ++next) {
      song->HandleEvent(next->code, next->direction);
    }
    song->HandleEvent(kTick, kNoDirection);
    const auto frames =
        static_cast<std::uint32_t>(std::uint64_t{ms + 1} * rate / 1000 - framesDone);
    block.assign(std::size_t{frames} * channels, 0);
    // Once the performance has ended the output is off: what follows is silence.
    if (song->running) library.Render(block.data(), frames);
    sf_writef_short(wav, block.data(), frames);
    framesDone += frames;
    if (!song->running && options.seconds <= 0) break;
  }
  if (song->running) {
    song->ShutdownSound();
    song->running = 0;
  }
  sf_close(wav);
  return 0;
}

}  // namespace

int RenderSong(const RenderOptions& options) {
  const int result = Render(options);
  songPool.ReleaseMemoryPool();
  return result;
}
