// MIDI output through RtMidi: the ALSA sequencer's ports first, then JACK's.

#include <alsa/asoundlib.h>

#include <RtMidi.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/MidiOutput.h"

namespace platform {
namespace {

// Opening a sequencer handle first tells whether ALSA's sequencer is reachable, so RtMidi is never
// asked to make a client there otherwise; the handle is closed at once.
bool AlsaSequencerThere() {
  snd_seq_t* sequencer = nullptr;
  if (snd_seq_open(&sequencer, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK) < 0) return false;
  snd_seq_close(sequencer);
  return true;
}

// Error callback: stores RtMidi's latest message in the string given as user data, which is
// problem_.
void KeepError(RtMidiError::Type, const std::string& text, void* user) {
  *static_cast<std::string*>(user) = text;
}

class RtMidiOutput final : public MidiOutput {
 public:
  // Closes the port while out_ still exists.
  ~RtMidiOutput() override {
    if (out_) out_->closePort();
  }

  // Tries each compiled RtMidi API in turn and keeps the first that opens. An empty port creates a
  // virtual port named virtualName; otherwise the first port whose name contains port is used, so
  // "USB" matches "USB MIDI 1".
  bool Open(std::string_view port, std::string_view virtualName, std::string& error) override {
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    for (RtMidi::Api api : apis) {
      if (api == RtMidi::LINUX_ALSA && !AlsaSequencerThere()) continue;
      std::unique_ptr<RtMidiOut> out;
      try {
        out = std::make_unique<RtMidiOut>(api, "dravik");
      } catch (const RtMidiError&) {
        continue;  // this sound system is not there
      }
      out->setErrorCallback(&KeepError, &problem_);
      // Cleared before opening, so any message found afterwards belongs to this attempt.
      problem_.clear();
      if (port.empty()) {
        out->openVirtualPort(std::string(virtualName));
        // A virtual port that fails or reports an error moves on to the next API instead of ending
        // the call.
        if (!out->isPortOpen() || !problem_.empty()) continue;
        name_ = std::string(virtualName);
      } else {
        const unsigned count = out->getPortCount();
        unsigned n = 0;
        while (n < count && out->getPortName(n).find(port) == std::string::npos) ++n;
        // No matching port on this API, so the next API is searched.
        if (n == count) continue;
        out->openPort(n, "clock");
        // A matching port that will not open ends the search with the stored message, or a generic
        // one.
        if (!out->isPortOpen()) {
          error = out->getPortName(n) + ": " + (problem_.empty() ? "cannot be opened" : problem_);
          return false;
        }
        name_ = out->getPortName(n);
      }
      // Only an opened port is kept; a failed RtMidiOut is destroyed at the end of its loop pass.
      out_ = std::move(out);
      return true;
    }
    error = port.empty() ? "no MIDI system for a virtual output port"
                         : "no MIDI output port named \"" + std::string(port) + "\"";
    return false;
  }

  std::string PortName() const override { return name_; }

  // Messages sent before a successful Open are dropped.
  void Send(const std::uint8_t* bytes, std::size_t size) override {
    if (out_) out_->sendMessage(bytes, size);
  }

 private:
  std::unique_ptr<RtMidiOut> out_;
  std::string name_;
  std::string problem_;
};

}  // namespace

std::unique_ptr<MidiOutput> MakeRtMidiOutput() {
  return std::make_unique<RtMidiOutput>();
}

}  // namespace platform
