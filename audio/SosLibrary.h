#pragma once

#include <cstdint>
#include <string>

#include "audio/SoundSystem.h"
#include "soundlib/sos.h"

// The sound library, loaded at run time by name and bound function by function. It is
// loaded at the first start-up and stays loaded until the process ends; a function the
// library does not have stays unbound and is never called.
class SosLibrary final : public SoundSystem {
 public:
  static constexpr const char* kLibraryName = "libsos9503.so";
  static constexpr const char* kDriverDirectory = "drivers\\";
  static constexpr std::uint32_t kLoadFailed = SOS_ERR_LOAD_LIBRARY;
  // Answered for a call to a function the library does not have.
  static constexpr std::uint32_t kUnbound = 0x3A0000;

  explicit SosLibrary(std::string libraryName = kLibraryName)
      : libraryName_(std::move(libraryName)) {}
  ~SosLibrary() override = default;  // the library stays loaded

  // Loads and binds the library once; later calls do nothing. False when it cannot be loaded.
  bool Bind();
  bool Bound() const { return handle_ != nullptr; }

  bool StartUp(std::uint16_t driverId, std::uint8_t formatA, std::uint8_t formatB,
               std::uint32_t window, std::string& errorText) override;
  bool ShutDown() override;
  bool Running() const override { return running_; }
  std::uint32_t SamplesPlaying() override;
  std::uint32_t StartSample(const std::uint8_t* record, std::uint16_t& handle) override;
  std::uint32_t StopSample(std::uint16_t handle) override;
  void SetDueTime(std::int64_t dueNs) override;
  // The library's latency to the frame, then the output's to the ear (the JACK ports'
  // playback latency; SDL's block that plays while the next is rendered). A library without
  // the output's latency is taken to add one block.
  std::int64_t HeardAfterNs() override;
  bool OutputLost() override;

  // Which output the device driver plays through from the next start-up on: SOS_OUTPUT_AUTO
  // (the default: JACK when a server runs, else SDL), SOS_OUTPUT_SDL or SOS_OUTPUT_JACK.
  void ChooseOutput(std::uint16_t output) { output_ = output; }
  std::uint16_t ChosenOutput() const { return output_; }
  // How the running driver's output fares; false when the library cannot tell.
  bool OutputStatus(SosOutputStatus& status) const;

  // Offline driver only: renders `frames` frames of output.
  std::uint32_t Render(std::int16_t* out, std::uint32_t frames);
  // Offline driver only: renders a block whose first frame is at `timeNs` on the due times'
  // time line, with every start and stop on its frame.
  std::uint32_t RenderAt(std::int16_t* out, std::uint32_t frames, std::int64_t timeNs);
  // The output rate of the running driver.
  std::uint32_t OutputRate() const { return outputRate_; }
  std::uint16_t Driver() const { return driver_; }

  // The library's text for `error`, or ours when the library cannot give one.
  std::string ErrorText(std::uint32_t error) const;

 private:
  struct Functions {
    decltype(&sosDIGIDetectInit) detectInit = nullptr;
    decltype(&sosDIGIDetectFindFirst) detectFindFirst = nullptr;
    decltype(&sosDIGIDetectUnInit) detectUnInit = nullptr;
    decltype(&sosDIGIInitSystem) initSystem = nullptr;
    decltype(&sosDIGIUnInitSystem) unInitSystem = nullptr;
    decltype(&sosTIMERInitSystem) timerInitSystem = nullptr;
    decltype(&sosTIMERUnInitSystem) timerUnInitSystem = nullptr;
    decltype(&sosDIGIInitDriver) initDriver = nullptr;
    decltype(&sosDIGIUnInitDriver) unInitDriver = nullptr;
    decltype(&sosDIGISetActiveWindow) setActiveWindow = nullptr;
    decltype(&sosDIGIStartSample) startSample = nullptr;
    decltype(&sosDIGIStopSample) stopSample = nullptr;
    decltype(&sosDIGIStopAllSamples) stopAllSamples = nullptr;
    decltype(&sosDIGISamplesPlaying) samplesPlaying = nullptr;
    decltype(&sosGetErrorString) getErrorString = nullptr;
    decltype(&sosDIGIRender) render = nullptr;
    decltype(&sosDIGISetTime) setTime = nullptr;
    decltype(&sosDIGIRenderAt) renderAt = nullptr;
    decltype(&sosDIGIGetOutputStatus) outputStatus = nullptr;
    decltype(&sosDIGIGetLatency) getLatency = nullptr;
    decltype(&sosDIGIGetOutputLatency) getOutputLatency = nullptr;
  };

  // Calls `function` when it is bound, else answers kUnbound without calling anything.
  template <class Function, class... Args>
  std::uint32_t Call(Function function, Args... args) const {
    if (!function) return kUnbound;
    return function(args...);
  }

  std::string libraryName_;
  void* handle_ = nullptr;
  std::uint16_t useCount_ = 0;
  Functions f_;
  bool running_ = false;
  std::uint16_t driver_ = 0;
  std::uint32_t outputRate_ = 0;
  std::uint16_t output_ = SOS_OUTPUT_AUTO;
};

// The program's one binding of the sound library.
SosLibrary& ProgramSoundLibrary();
