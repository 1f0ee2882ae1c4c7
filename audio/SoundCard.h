#pragma once

#include <string>

// What the sound-card check asks of the platform's audio system.
class AudioProbe {
 public:
  // How creating the default output went.
  enum class Creation {
    ok,
    noAggregation,
    outOfMemory,
    invalidParameter,
    allocated,
    noDriver,
    other
  };
  struct Result {
    Creation creation = Creation::other;
    bool capabilities = false;  // the device described itself
    bool emulated = false;      // no real driver behind it
  };
  virtual ~AudioProbe() = default;
  // Creates the default output, asks its capabilities and releases it again.
  virtual Result Probe() = 0;
};

// The check over SDL: no audio subsystem or no output device is "no driver"; a device that
// cannot be opened is "allocated" (SDL cannot tell busy from broken); SDL's out-of-memory
// error is "out of memory"; the capabilities are the spec the opened device reports; SDL's
// dummy and disk drivers are emulations.
AudioProbe& SdlAudioProbe();

// The check for the output the sound library will play through (SOS_OUTPUT_AUTO, _SDL or
// _JACK). JACK's: a running server is the device (never started for the check); none is "no
// driver"; its capabilities are a rate and a playback port to connect to; it is never taken
// for an emulation. Automatic: JACK's when a server runs, else SDL's.
AudioProbe& OutputAudioProbe(unsigned output);

// Checks that the default sound device has a real driver. Writes one line, ending in "\r\n",
// into `text`, and answers 1 when the device is valid, else 0.
int ValidateSoundCard(std::string& text, AudioProbe& probe = SdlAudioProbe());
