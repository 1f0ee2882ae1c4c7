/*
 * A SoundSystem for tests that logs each start-up, shut-down, sample start and stop in public
 * vectors, and answers from public fields that a test sets beforehand.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "audio/SoundSystem.h"

namespace testing_support {

// Records every start and stop with what the record said at the time, and answers from its
// settings.
class FakeSoundSystem final : public SoundSystem {
 public:
  struct Start {
    const std::uint8_t* record;
    std::uint32_t rate;
    std::uint32_t volume;
  };

  bool StartUp(std::uint16_t driverId, std::uint8_t formatA, std::uint8_t formatB,
               std::uint32_t window, std::string& errorText) override {
    // The call is logged before failStartUp is checked, so a failed start-up still appears in
    // startUps and leaves running unchanged.
    startUps.push_back({driverId, formatA, formatB, window});
    if (!failStartUp.empty()) {
      errorText = failStartUp;
      return false;
    }
    running = true;
    return true;
  }
  bool ShutDown() override {
    ++shutDowns;
    running = false;
    return true;
  }
  bool Running() const override { return running; }
  std::uint32_t SamplesPlaying() override { return playing; }
  std::uint32_t StartSample(const std::uint8_t* record, std::uint16_t& handle) override {
    std::uint32_t rate, volume;
    // Rate and volume are copied out of the record at offsets 56 and 48 at the time of the call;
    // starts keeps only the record pointer itself.
    std::memcpy(&rate, record + 56, 4);
    std::memcpy(&volume, record + 48, 4);
    starts.push_back({record, rate, volume});
    if (failStarts) return 0x070000;
    // Only successful starts take a handle, counting up from nextHandle.
    handle = nextHandle++;
    return 0;
  }
  std::uint32_t StopSample(std::uint16_t handle) override {
    stops.push_back(handle);
    return 0;
  }
  bool OutputLost() override { return lost; }

  struct StartUpCall {
    std::uint16_t driverId;
    std::uint8_t formatA, formatB;
    std::uint32_t window;
  };
  std::vector<StartUpCall> startUps;
  int shutDowns = 0;
  std::vector<Start> starts;
  std::vector<std::uint16_t> stops;
  std::string failStartUp;
  bool failStarts = false;
  bool lost = false;  // the output's server is gone
  bool running = false;
  std::uint32_t playing = 0;
  std::uint16_t nextHandle = 0x0105;
};

}  // namespace testing_support
