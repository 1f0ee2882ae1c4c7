#include "mix/MixRender.h"

#include <algorithm>
#include <vector>

#include "song/OfflineRun.h"
#include "song/PassLength.h"
#include "song/Song.h"

namespace {

// The performance into `output`: false with the reason in `error` when it could not start,
// false without one when it was cancelled or the output refused a block.
bool Play(OfflineRun& run, CSong& song, ExportOutput& output, std::string& error) {
  if (!run.OpenSound(error)) {
    error = "The sound library did not start: " + error;
    return false;
  }
  const int channels = run.Channels();
  if (!output.Start(static_cast<int>(run.Rate()), channels)) {
    song.ShutdownSound();
    return false;
  }
  run.Start();
  const std::uint32_t lengthMs = song.mix.Playing() ? PassMs(song, *song.mix.Track()) : 0;
  if (lengthMs == 0) {
    run.End(true);
    error = "The mix holds no events.";
    return false;
  }
  OfflineRun::Settings settings;
  settings.lengthMs = lengthMs;
  settings.tailMs = OfflineRun::kLongestTailMs;
  std::vector<std::int16_t> samples;
  output.StopWith([&run] { run.Cancel(); });
  const OfflineRun::Outcome outcome =
      run.Run(settings, [&](const float* frames, std::uint32_t count) {
        // The library's own 16-bit samples again, exactly, in the song's channels.
        samples.resize(std::size_t{count} * channels);
        for (std::size_t f = 0; f < count; ++f) {
          for (int c = 0; c < channels; ++c) {
            samples[f * channels + c] = static_cast<std::int16_t>(frames[f * 2 + c] * 32768.0f);
          }
        }
        const double expected =
            static_cast<double>(std::max<std::uint64_t>(run.FramesExpected(), 1));
        return output.Write(samples.data(), count, std::min(1.0, run.FramesDone() / expected));
      });
  output.StopWith({});
  // Stopped as the user stops it: the mix is finished as after any performance.
  run.End(true);
  return outcome != OfflineRun::Outcome::cancelled;
}

}  // namespace

ExportRender MixRender(CSong& song, platform::Clock& clock, SongView& view, ProgramKeys& keys) {
  return [&song, &clock, &view, &keys](ExportOutput& output, std::string& error) {
    platform::ManualClock runClock;
    NoSongView runView;
    ProgramKeys runKeys;
    // The performance takes recording and playback from the slot; it is left as it was found.
    const std::uint16_t flags = song.mix.flags;
    song.mix.flags &= ~MixSlot::kRecording;
    bool played = false;
    {
      OfflineRun run(song, runClock, runView, runKeys);
      played = Play(run, song, output, error);
    }
    song.mix.flags = flags;
    song.Attach(clock, view, keys);
    return played;
  };
}
