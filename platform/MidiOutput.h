#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// A MIDI output port. Open and Send belong to one thread, which may be any thread but the
// audio callback's.
class MidiOutput {
 public:
  virtual ~MidiOutput() = default;
  // Opens the first output port whose name contains `port`; an empty `port` makes a virtual
  // port named `virtualName` that other programs connect to. False with `error` saying why.
  virtual bool Open(std::string_view port, std::string_view virtualName, std::string& error) = 0;
  // The name of the open port; empty when none is open.
  virtual std::string PortName() const = 0;
  virtual void Send(const std::uint8_t* bytes, std::size_t size) = 0;
};

// MIDI output through RtMidi (the ALSA sequencer, then JACK).
std::unique_ptr<MidiOutput> MakeRtMidiOutput();

}  // namespace platform
