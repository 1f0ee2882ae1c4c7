#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/MidiInput.h"

namespace platform {

// A MIDI input with a scripted list of ports. Send plays the port's thread: call it from any
// one thread.
class FakeMidiInput final : public MidiInput {
 public:
  bool Open(std::string_view port, std::function<void()> wake, std::string& error) override {
    asked = std::string(port);
    for (const std::string& name : ports) {
      if (name.find(port) == std::string::npos) continue;
      open = name;
      SetWake(std::move(wake));
      return true;
    }
    error = port.empty() ? "no MIDI input port" : "no MIDI input port named " + asked;
    return false;
  }
  std::string PortName() const override { return open; }

  void Send(const std::vector<std::uint8_t>& bytes) { Deliver(bytes.data(), bytes.size()); }

  std::vector<std::string> ports{"Pads:Pads MIDI 1 20:0"};
  std::string asked;
  std::string open;
};

}  // namespace platform
