// MIDI input through RtMidi: the ALSA sequencer's ports first, then JACK's.

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <RtMidi.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/MidiInput.h"

namespace platform {
namespace {

// The sound systems' libraries write their own complaints to standard error when they cannot
// be reached (no sequencer device, no JACK server); the program says it in one line itself.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
void QuietJack(const char*) {}

// RtMidi writes to standard error when it cannot make its sequencer client, before a caller can
// take its errors: the sequencer is asked first.
bool AlsaSequencerThere() {
  snd_seq_t* sequencer = nullptr;
  if (snd_seq_open(&sequencer, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) return false;
  snd_seq_close(sequencer);
  return true;
}

void KeepError(RtMidiError::Type, const std::string& text, void* user) {
  *static_cast<std::string*>(user) = text;
}

// The port every ALSA system has, which no controller is behind.
bool IsThroughPort(const std::string& name) {
  return name.rfind("Midi Through", 0) == 0;
}

class RtMidiInput final : public MidiInput {
 public:
  ~RtMidiInput() override {
    // Closing the port ends its thread before the ring goes.
    if (in_) in_->closePort();
  }

  bool Open(std::string_view port, std::function<void()> wake, std::string& error) override {
    snd_lib_error_set_handler(&QuietAlsa);
    jack_set_error_function(&QuietJack);
    jack_set_info_function(&QuietJack);
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    for (RtMidi::Api api : apis) {
      if (api == RtMidi::LINUX_ALSA && !AlsaSequencerThere()) continue;
      std::unique_ptr<RtMidiIn> in;
      try {
        in = std::make_unique<RtMidiIn>(api, "dravik");
      } catch (const RtMidiError&) {
        continue;  // this sound system is not there
      }
      in->setErrorCallback(&KeepError, &problem_);
      const unsigned count = in->getPortCount();
      for (unsigned n = 0; n < count; ++n) {
        const std::string name = in->getPortName(n);
        if (port.empty() ? IsThroughPort(name) : name.find(port) == std::string::npos) continue;
        SetWake(std::move(wake));
        in->ignoreTypes(true, true, true);
        in->setCallback(&RtMidiInput::Arrived, this);
        problem_.clear();
        in->openPort(n, "pads");
        if (!in->isPortOpen()) {
          error = name + ": " + (problem_.empty() ? "cannot be opened" : problem_);
          return false;
        }
        in_ = std::move(in);
        name_ = name;
        return true;
      }
    }
    error = port.empty() ? "no MIDI input port"
                         : "no MIDI input port named \"" + std::string(port) + "\"";
    return false;
  }

  std::string PortName() const override { return name_; }

 private:
  static void Arrived(double, std::vector<unsigned char>* message, void* user) {
    if (message && !message->empty()) {
      static_cast<RtMidiInput*>(user)->Deliver(message->data(), message->size());
    }
  }

  std::unique_ptr<RtMidiIn> in_;
  std::string name_;
  std::string problem_;
};

}  // namespace

std::unique_ptr<MidiInput> MakeRtMidiInput() {
  return std::make_unique<RtMidiInput>();
}

}  // namespace platform
