// Maps the system clock to output frames. Fed with the time at which every audio block is
// rendered, a delay-locked loop (after F. Adriaensen, "Using a DLL to filter time", 2005)
// locks onto the device's rate and phase within its first blocks; once half a second has
// come, the lower edge of the callbacks' times (FrameEnvelope) holds the map, which no late
// callback moves: a stamp then falls on the same frame whether the callback came early or late.
#ifndef DRAVIK_SOUNDLIB_FRAMECLOCK_H
#define DRAVIK_SOUNDLIB_FRAMECLOCK_H

#include <array>
#include <cstdint>

#include "soundlib/FrameEnvelope.h"

namespace sos {

class FrameClock {
 public:
  explicit FrameClock(uint32_t rate);

  // The block of `frames` frames that starts at `frame` is being rendered at `now` (ns).
  // The first block, a block out of sequence and one far off the prediction lock the loop
  // afresh onto the block's own time; a run of blocks all early or all late moves the map by
  // their least distance at once.
  void Update(int64_t now, int64_t frame, uint32_t frames);
  // Pins the map without filtering: the block that starts at `frame` begins exactly at
  // `time`, its frames `frameNs` long (0: at the nominal rate). For renderers that know the
  // time of their frames.
  void Pin(int64_t time, int64_t frame, uint32_t frames, double frameNs = 0);

  // The frame (with its fraction) that the map puts at `time`; only once updated or pinned.
  double FrameAt(int64_t time) const;
  // The filtered length of one frame, in ns.
  double FrameNs() const { return frameNs_; }
  bool Locked() const { return locked_; }
  // How the callbacks came: the locks taken afresh, the moves, and the largest distance of a
  // callback from its prediction once locked, in ns.
  uint32_t locks() const { return locks_; }
  uint32_t shifts() const { return shifts_ + envelope_.moves(); }
  double mostOff() const { return mostOff_; }

 private:
  void Lock(int64_t now, int64_t frame, uint32_t frames);

  double nominalFrameNs_;
  bool locked_ = false;
  bool pinned_ = false;  // the map is the last Pin's line
  uint32_t updates_ = 0;
  int64_t base_ = 0;    // the times below count from here, so that doubles keep them exact
  int64_t frame0_ = 0;  // the block being rendered starts here...
  double time0_ = 0;    // ...at this filtered time
  int64_t frame1_ = 0;  // the next block's start
  double time1_ = 0;    // and its predicted time
  double frameNs_ = 0;  // filtered ns per frame
  uint32_t locks_ = 0;
  uint32_t shifts_ = 0;
  double mostOff_ = 0;
  static constexpr uint32_t kShiftBlocks = 16;
  std::array<double, kShiftBlocks> errors_{};
  uint32_t recent_ = 0;  // errors recorded since the last lock or move
  FrameEnvelope envelope_;
};

}  // namespace sos

#endif
