// The platform's default audio output through SDL: opens the device, runs the mixer in SDL's
// audio callback, and closes the device, which waits for the callback to finish; a device that
// stopped calling back (its thread blocked for good in the sound system) is abandoned instead.
#ifndef DRAVIK_SOUNDLIB_SDLOUTPUT_H
#define DRAVIK_SOUNDLIB_SDLOUTPUT_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "soundlib/DeviceOutput.h"

namespace sos {

class SdlOutput final : public DeviceOutput {
 public:
  // Opens the default output and starts it; the mixer's rate and block follow the device, and
  // its latency is one block plus lateMicroseconds. wantedRate is 44100 or 48000 (anything
  // else asks 44100, the rate of the songs' material, so that a device at that rate needs no
  // converter); blockFrames is at most 256, and DRAVIK_SDL_FRAMES may ask a shorter one.
  static SosError Open(const OutputRequest& request, std::unique_ptr<DeviceOutput>* output);
  // Control thread.
  ~SdlOutput() override;
  Mixer& mixer() override { return *stream_->mixer; }
  void Status(SosOutputStatus& status) const override;
  // One block: the device plays one while the next is rendered.
  uint32_t OutputLatencyFrames() const override { return stream_->mixer->config().blockFrames; }
  void Describe(char* text, size_t size) const override;

 private:
  // What SDL's audio thread uses: kept for good when the device is abandoned, since its thread
  // may still wake.
  struct Stream {
    std::unique_ptr<Mixer> mixer;
    int channels = 2;
    // When the callback last ran (or the device opened), on the steady clock: written by the
    // audio thread, read at close.
    std::atomic<int64_t> lastCallbackNs{0};
  };

  SdlOutput() = default;
  // SDL's audio thread.
  static void Callback(void* stream, uint8_t* out, int bytes);

  uint32_t device_ = 0;
  std::unique_ptr<Stream> stream_ = std::make_unique<Stream>();
};

}  // namespace sos

#endif
