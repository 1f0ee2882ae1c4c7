#pragma once

#include <cstdint>
#include <string>

class CTrack;
class SongView;
class TakeSink;

// The song's mix: the track that plays back, the track a recording goes into, whether the
// next performance plays or records, who owns the mix track, and the file it belongs to.
// The event handler, the song screen and the mix commands change it only through here.
class MixSlot {
 public:
  static constexpr std::uint16_t kPlayback = 1;
  static constexpr std::uint16_t kRecording = 2;

  MixSlot() = default;
  ~MixSlot();
  MixSlot(const MixSlot&) = delete;
  MixSlot& operator=(const MixSlot&) = delete;

  CTrack* Track() const { return track_; }
  CTrack* RecordTrack() const { return record_; }
  bool Owned() const { return notOwned_ == 0; }
  bool Playing() const { return (flags & kPlayback) != 0; }
  bool Recording() const { return (flags & kRecording) != 0; }

  // Makes `track` the mix that plays back; `owned` says whether the slot deletes it later.
  // An owned mix it replaces is deleted.
  void Set(CTrack* track, bool owned);
  // Hands the mix track over to the caller, who owns it from now on; the slot is empty.
  CTrack* Release() {
    CTrack* track = track_;
    track_ = nullptr;
    notOwned_ = 0;
    return track;
  }
  // No mix: an owned one is deleted, and the mix file name goes with it.
  void Clear();
  // The song's demo mix plays back from now on; the mix before is left as it is.
  void UseDemo(CTrack& demo);
  // The next performance records a new mix.
  void ArmRecording() { flags |= kRecording; }
  // The mix does not play back in this performance.
  void StopPlayback() { flags &= ~kPlayback; }

  // At a performance's start: playback when there is a mix with events, then, when armed, a
  // new record track at `ppq` ticks per quarter note instead, with the record light on, and a
  // new take. Without pool room for the record track the mix there is plays instead.
  void Begin(std::int16_t ppq, SongView& view);
  // A recording is also written to `takes` as it is made, in bars of `beatsPerBar` quarter
  // notes; none: it is kept in memory only.
  void KeepTakes(TakeSink* takes, std::uint16_t beatsPerBar) {
    takes_ = takes;
    beatsPerBar_ = beatsPerBar;
  }
  // While recording: the take learns the clock's tick and each recorded message.
  void Passed(std::uint32_t tick);
  void Recorded(std::uint32_t tick, const std::uint8_t bytes[3]);
  // At a performance's end: a recording replaces the mix and plays once; recording must be
  // armed again.
  void Finish();

  // The mix came from the file `path` or was saved there.
  void NameFile(const std::string& path) {
    fileName = path;
    modified = 0;
  }

  std::uint16_t flags = 0;  // kPlayback, kRecording: never both once a performance runs
  std::string fileName;     // the file the mix was opened from or saved to; empty for none
  std::uint32_t modified = 0;

 private:
  void PreparePlayback();

  CTrack* track_ = nullptr;
  CTrack* record_ = nullptr;
  std::uint32_t notOwned_ = 0;
  TakeSink* takes_ = nullptr;
  std::uint16_t beatsPerBar_ = 4;
};
