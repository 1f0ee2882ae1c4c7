// The output through a JACK server: a client named "dravik" with the ports out_1 and out_2,
// connected to the ports DRAVIK_JACK_CONNECT names (comma-separated; empty for none) or else to
// the system's playback ports. The mixer renders straight into the ports' float buffers in
// JACK's process callback, at the server's rate and period, and places every start and stop on
// a line of the device's own frames that keeps the time of JACK's cycles
// (jack_get_cycle_times) but not the wobble of JACK's times after an xrun (DueTimeline): a key
// within the millisecond before the end of the next cycle after its call; a due one a constant
// latency after its due time.
//
// When the server stops or throws the client out, the output says so once on standard error,
// keeps the mixer running silently on its own thread (voices go on, commands are taken), and
// tries to reconnect once a second; sound resumes where the performance is by then.
//
// Threads: Open, the destructor, mixer()'s control side, Status and Describe belong to the
// control thread. JACK's process thread renders while connected; JACK's notification thread
// counts xruns, reports the loss and takes the ports' playback latency; the output's own watcher
// thread renders while the server is gone, reconnects, and closes the client. Only atomics pass
// between them.
#ifndef DRAVIK_SOUNDLIB_JACKOUTPUT_H
#define DRAVIK_SOUNDLIB_JACKOUTPUT_H

#include <memory>
#include <thread>

#include "soundlib/DeviceOutput.h"

namespace sos {

class JackOutput final : public DeviceOutput {
 public:
  // Opens the client and starts it; never starts a server. SOS_ERR_NO_SERVER when no JACK
  // server answers.
  static SosError Open(const OutputRequest& request, std::unique_ptr<DeviceOutput>* output);
  // Closes the client; waits at most two seconds for it, then leaves it behind.
  ~JackOutput() override;
  Mixer& mixer() override;
  void Status(SosOutputStatus& status) const override;
  // The largest playback latency of the output's ports, as the server last computed it.
  uint32_t OutputLatencyFrames() const override;
  void Describe(char* text, size_t size) const override;

  // The frames from a key's call to its frame at `period` frames a cycle: as late in the next
  // cycle as keeps every key's latency within one millisecond of every other's.
  static uint32_t KeyFrames(uint32_t rate, uint32_t period);

  // What the threads share (JackOutput.cpp); the watcher keeps it alive while it runs.
  struct Shared;

 private:
  explicit JackOutput(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
  std::thread watcher_;
};

}  // namespace sos

#endif
