// A real-time output that the mixer plays through: SDL's audio device or a JACK client. The
// output owns the mixer and runs its render on the output's own audio thread; everything
// declared here belongs to the control thread (the program's main thread).
#ifndef DRAVIK_SOUNDLIB_DEVICEOUTPUT_H
#define DRAVIK_SOUNDLIB_DEVICEOUTPUT_H

#include <cstdint>

#include "soundlib/Mixer.h"
#include "soundlib/Rates.h"
#include "soundlib/sos.h"

namespace sos {

// What the program asks of a device output.
struct OutputRequest {
  int channels = 2;
  bool eightBit = false;
  uint32_t wantedRate = kSongRate;  // a wish: JACK's server rate is taken as it is
  uint32_t blockFrames = 256;       // a wish: JACK's server period is taken as it is
  uint32_t lateMicroseconds = 0;
};

class DeviceOutput {
 public:
  // Closes the output. It never waits for a device that stopped calling back: such a device
  // is abandoned, with its mixer, rather than waited for.
  virtual ~DeviceOutput() = default;
  // The mixer: its control side for the control thread, its render for the audio thread.
  virtual Mixer& mixer() = 0;
  virtual void Status(SosOutputStatus& status) const = 0;
  // Frames from an output frame to the moment it is heard (sosDIGIGetOutputLatency).
  virtual uint32_t OutputLatencyFrames() const = 0;
  // One line for standard error: which output, its rate and period.
  virtual void Describe(char* text, size_t size) const = 0;

 protected:
  // With DRAVIK_SOUND_STATS set, writes to standard error how the placement of starts and
  // stops went, with the output's own figures (`details`) after it; for closing, once the
  // audio thread has stopped. scripts/measure-timing reads the line.
  static void WriteStats(const Mixer& mixer, const char* details);
};

}  // namespace sos

#endif
