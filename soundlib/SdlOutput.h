// The platform's default audio output through SDL: opens the device, runs the mixer in
// SDL's audio callback, and closes the device (which waits for the callback to finish).
#ifndef DRAVIK_SOUNDLIB_SDLOUTPUT_H
#define DRAVIK_SOUNDLIB_SDLOUTPUT_H

#include <cstdint>
#include <memory>

#include "soundlib/Mixer.h"
#include "soundlib/sos.h"

namespace sos {

class SdlOutput {
 public:
  // Opens the default output and starts it; the mixer's rate and block follow the device, and
  // its latency is one block plus lateMicroseconds. wantedRate is 44100 or 48000 (anything
  // else asks 44100, the rate of the songs' material, so that a device at that rate needs no
  // converter); blockFrames is at most 256.
  static SosError Open(int channels, bool eightBit, uint32_t wantedRate, uint32_t blockFrames,
                       uint32_t lateMicroseconds, std::unique_ptr<SdlOutput>* output);
  ~SdlOutput();

  Mixer& mixer() { return *mixer_; }
  uint32_t rate() const { return mixer_->config().outputRate; }

 private:
  SdlOutput() = default;
  static void Callback(void* self, uint8_t* stream, int bytes);

  uint32_t device_ = 0;
  int channels_ = 2;
  std::unique_ptr<Mixer> mixer_;
};

}  // namespace sos

#endif
