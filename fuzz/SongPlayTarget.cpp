/*
 * Reads a performance header from the fuzz input, loads the song file behind it into a CSong, and
 * plays the performance through a FuzzStage whose Parts wrap the sound library and the song screen
 * with checks. FuzzSongPlay sets up the fake platform and a pool, then PlaySong loads the song,
 * may switch to the demo mix and set recording, and calls Perform once with the typed events. When
 * the recording left a new mix track, a second Perform with no events replays it, and its handled
 * events are checked against the first pass's. CheckedView's `handled` is cleared at the start of
 * each Perform and moved out at its end.
 */
#include "fuzz/SongPlayTarget.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/MemFile.h"
#include "audio/SosLibrary.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Framebuffer.h"
#include "song/OfflineRun.h"
#include "song/Song.h"

namespace {

// Size handed to fuzz::PoolScope for each input, 1 << 20 bytes.
constexpr std::uint32_t kPoolSize = 1 << 20;
constexpr std::uint32_t kLongest = 3000;  // milliseconds of one performance at most
// The performance runs this long past its last event, capped by kLongest: a last event at 2900
// gives 3200, cut to 3000, and no events give 300.
constexpr std::uint32_t kAfterLastEvent = 300;
// More typed events than this in one millisecond may come back a pass later, after the end.
constexpr std::size_t kReplayedInOnePass = 40;

// The sound library as the synth sees it, checking what the synth asks of it.
class CheckedSound final : public SoundSystem {
 public:
  explicit CheckedSound(SosLibrary& library) : library_(library) {}

  bool StartUp(std::uint16_t driverId, std::uint8_t formatA, std::uint8_t formatB,
               std::uint32_t window, std::string& errorText) override {
    // Handles from an earlier start are forgotten, so after a restart only voices started since
    // then may be stopped.
    started_.clear();
    return library_.StartUp(driverId, formatA, formatB, window, errorText);
  }
  bool ShutDown() override { return library_.ShutDown(); }
  bool Running() const override { return library_.Running(); }
  std::uint32_t SamplesPlaying() override { return library_.SamplesPlaying(); }
  std::uint32_t StartSample(const std::uint8_t* record, std::uint16_t& handle) override {
    const std::uint32_t error = library_.StartSample(record, handle);
    // Only starts that answer 0 are recorded, with the handle the library filled in.
    if (error == 0) started_.insert(handle);
    return error;
  }
  std::uint32_t StopSample(std::uint16_t handle) override {
    // Handles are never removed from the set, so this check only asks that the handle was started
    // at some point since StartUp.
    fuzz::Require(started_.count(handle) > 0, "the synth stops only voices it started");
    return library_.StopSample(handle);
  }

 private:
  SosLibrary& library_;
  std::set<std::uint16_t> started_;
};

// The song screen, with a record of the events the engine handled.
class CheckedView final : public SongView {
 public:
  explicit CheckedView(SongView& screen) : screen_(screen) {}

  void TakeDisplayState(const std::int16_t (&state)[kDisplayValues]) override {
    screen_.TakeDisplayState(state);
  }
  void ShowBeat(std::uint32_t playing, std::uint32_t beatTick, std::uint32_t ms) override {
    screen_.ShowBeat(playing, beatTick, ms);
  }
  void LightPlay() override { screen_.LightPlay(); }
  void LightRecord() override { screen_.LightRecord(); }
  void ForgetIndicators() override { screen_.ForgetIndicators(); }
  void ToggleBackground() override { screen_.ToggleBackground(); }
  void EventHandled(std::int16_t code, std::int16_t direction, std::uint32_t tick) override {
    // Fields go in Event order {ms, code, direction}, so the tick lands in `ms`.
    handled.push_back({tick, code, direction});
    screen_.EventHandled(code, direction, tick);
  }

  std::vector<FuzzPerformance::Event> handled;  // ms holds the tick here

 private:
  SongView& screen_;
};

bool PlaySong(const std::uint8_t* data, std::size_t size, const FuzzPerformance& performance) {
  // The song file is everything from songOffset to the end of the input, copied out so the memory
  // file reads from its own buffer.
  std::vector<std::uint8_t> bytes(data + performance.songOffset, data + size);
  std::unique_ptr<CSong> song(new CSong);
  // A null from the allocation counts as a song that did not load.
  if (!song) return false;
  {
    CMemFile file;
    file.AttachFixed(bytes.data(), bytes.size(), bytes.size());
    // A CException thrown while reading counts as a song that did not load; the memory file goes
    // out of scope before anything plays.
    try {
      ReadSong(file, *song);
    } catch (const CException&) {
      return false;
    }
  }
  // A read that ends without throwing can still leave the song incomplete, which also counts as
  // not loaded.
  if (!song->loadComplete) return false;

  // The stage is set up before the mix and the record flag are changed, and it has already shown
  // the song by then.
  FuzzStage stage(*song);
  // The demo mix is used only when its loop has a length.
  if (performance.demoMix && song->demoMixTrack.loopLength != 0) {
    song->mix.Set(&song->demoMixTrack, false);
  }
  if (performance.record) song->mix.flags |= MixSlot::kRecording;
  const auto& events = performance.events;
  const std::uint32_t end =
      std::min(kLongest, (events.empty() ? 0 : events.back().ms) + kAfterLastEvent);
  // The mix's track pointer before the performance tells whether recording put a new track in the
  // mix.
  const CTrack* mixBefore = song->mix.Track();
  const std::vector<FuzzPerformance::Event> played = stage.Perform(events, end);
  // Without room for a recording the performance plays the old mix instead.
  if (!performance.record || song->mix.Track() == mixBefore) return true;

  // The recording plays back what was played: the same events in the same order, none before
  // its tick. A pass replays a limited number of events, so when more than that were played at
  // one tick, the last of them may come after the end.
  const std::vector<FuzzPerformance::Event> replayed = stage.Perform({}, end);
  // Longest run of consecutive events at the same tick: ticks 5, 5, 5, 7 give runs 1, 2, 3, 1, so
  // 3.
  std::size_t mostAtOneTick = 0;
  for (std::size_t i = 0, run = 0; i < played.size(); ++i) {
    run = i > 0 && played[i].ms == played[i - 1].ms ? run + 1 : 1;
    mostAtOneTick = std::max(mostAtOneTick, run);
  }
  fuzz::Require(replayed.size() <= played.size(), "a recording replays no more than was played");
  // The replay may be shorter than what was played only when more than kReplayedInOnePass events
  // were played at one tick.
  fuzz::Require(replayed.size() == played.size() || mostAtOneTick > kReplayedInOnePass,
                "a recording replays every event played");
  // Only the replayed prefix is compared; each event must match code and direction and come no
  // earlier than the event played at that position.
  for (std::size_t i = 0; i < replayed.size(); ++i) {
    fuzz::Require(replayed[i].code == played[i].code &&
                      replayed[i].direction == played[i].direction &&
                      replayed[i].ms >= played[i].ms,
                  "a recording replays the events played, in order, none early");
  }
  return true;
}

}  // namespace

// Owned on the heap behind parts_, so the references the stage gives the song keep one address for
// the stage's life; `sound` wraps the program's sound library and `view` wraps the song's screen.
struct FuzzStage::Parts {
  explicit Parts(CSong& song) : sound(ProgramSoundLibrary()), view(song.screen) {}
  CheckedSound sound;
  // The surface the song screen draws into, 640 by 480.
  platform::Framebuffer surface{640, 480};
  CheckedView view;
  platform::ManualClock clock;
  ProgramKeys keys;
};

// The synth is pointed at the checking sound wrapper and the screen at the surface before the song
// is shown.
FuzzStage::FuzzStage(CSong& song) : song_(song), parts_(new Parts(song)) {
  song.synth.UseSoundSystem(parts_->sound);
  song.AttachScreen(parts_->surface);
  song.ShowSong();
}

FuzzStage::~FuzzStage() = default;

std::vector<FuzzPerformance::Event> FuzzStage::Perform(
    const std::vector<FuzzPerformance::Event>& events, std::uint32_t end) {
  CSong& song = song_;
  // Cleared first so each Perform answers only the events it handled itself.
  parts_->view.handled.clear();
  // Each performance gets a new OfflineRun that shares the stage's clock, view and keys with
  // earlier runs.
  OfflineRun run(song, parts_->clock, parts_->view, parts_->keys);
  std::string error;
  fuzz::Require(run.OpenSound(error), "the offline sound output starts");
  run.Start();
  OfflineRun::Settings settings;
  for (const FuzzPerformance::Event& event : events) {
    // Event times here are already absolute: ReadFuzzPerformance adds up the gaps.
    settings.events.push_back({event.ms, event.code, event.direction});
  }
  settings.lengthMs = end;
  // Every rendered buffer is dropped, and returning true lets the run go on to lengthMs.
  run.Run(settings, [](const float*, std::uint32_t) { return true; });
  // A song still running at the end gets a stop key press, and after that it must not be running.
  if (song.running) song.HandleEvent(SongEvent::kStop, KeyDirection::kDown);
  fuzz::Require(!song.running, "the stop key ends the performance");
  SosLibrary& library = ProgramSoundLibrary();
  // The check goes to the shared library itself, not through CheckedSound.
  fuzz::Require(!library.Running() && library.SamplesPlaying() == 0,
                "a performance ends with the sound off and nothing playing");
  return std::move(parts_->view.handled);
}

FuzzPerformance ReadFuzzPerformance(const std::uint8_t* data, std::size_t size) {
  FuzzPerformance performance;
  if (size == 0) return performance;
  // Bits 0 to 5 give at most 63 events; bits 6 and 7 are the two flags.
  const int count = data[0] & 0x3F;
  performance.record = data[0] & 0x40;
  performance.demoMix = data[0] & 0x80;
  std::size_t at = 1;
  std::uint32_t ms = 0;
  // An event is read only when all 4 of its bytes are there, so a cut-off event is dropped, and
  // songOffset then points at its first byte.
  for (int i = 0; i < count && at + 4 <= size; ++i, at += 4) {
    // Gaps add up: bytes 0x10 0x05 give 0x0510 = 1296, which modulo 1024 gives a gap of 272 ms.
    ms += (data[at] | data[at + 1] << 8) % 1024;
    // Values other than kUp and kDown are mapped by parity: 7 becomes kUp and 6 becomes kDown.
    std::int16_t direction = data[at + 3];
    if (direction != KeyDirection::kUp && direction != KeyDirection::kDown)
      direction = direction % 2 ? KeyDirection::kUp : KeyDirection::kDown;
    performance.events.push_back({ms, data[at + 2], direction});
  }
  performance.songOffset = std::min(at, size);
  return performance;
}

bool FuzzSongPlay(const std::uint8_t* data, std::size_t size) {
  fuzz::FakePlatform fakes;
  const FuzzPerformance performance = ReadFuzzPerformance(data, size);
  // The fakes are made before the pool and so outlive it; both stay in place for the whole load
  // and play.
  fuzz::PoolScope pool(kPoolSize);
  return PlaySong(data, size, performance);
}
