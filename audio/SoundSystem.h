#pragma once

#include <cstdint>
#include <string>

// The sound output as the synth sees it: started for a performance, stopped after it, and
// given samples to start and stop. Main thread only.
class SoundSystem {
 public:
  virtual ~SoundSystem() = default;

  // Starts the output with the driver `driverId` in the song's output format. A second start
  // while running does nothing and succeeds. On failure `errorText` says why.
  virtual bool StartUp(std::uint16_t driverId, std::uint8_t formatA, std::uint8_t formatB,
                       std::uint32_t window, std::string& errorText) = 0;
  // Stops every sample and the output; only while running. False when the driver would not
  // close.
  virtual bool ShutDown() = 0;
  virtual bool Running() const = 0;

  // The number of samples sounding; 0 while not running.
  virtual std::uint32_t SamplesPlaying() = 0;
  // 0, or the library's error code. The record must stay in place while the sample sounds.
  virtual std::uint32_t StartSample(const std::uint8_t* record, std::uint16_t& handle) = 0;
  virtual std::uint32_t StopSample(std::uint16_t handle) = 0;
  // The due time of the starts and stops that follow, in nanoseconds of the performance's
  // clock; kDueNow for the moment of each call. A sound system that cannot place sounds in
  // time ignores it.
  static constexpr std::int64_t kDueNow = INT64_MIN;
  virtual void SetDueTime(std::int64_t /*dueNs*/) {}
  // Nanoseconds from a due time to the moment its sound leaves the output (what a shared beat
  // grid must allow for, so that the sound lands on the beat); 0 when it cannot tell.
  virtual std::int64_t HeardAfterNs() { return 0; }
  // Whether the output is gone for now (its server stopped): the sound system goes on
  // silently and comes back by itself.
  virtual bool OutputLost() { return false; }
};
