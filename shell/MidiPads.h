#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ConfigDirectories.h"
#include "platform/MidiInput.h"
#include "platform/Window.h"
#include "shell/MidiMap.h"
#include "shell/MidiMapFile.h"

// Where the MIDI input and its mapping come from.
struct MidiSettings {
  std::string port;         // a part of the input port's name; empty: the first port
  std::string userMapping;  // the user's mapping file, which learn writes; empty: none
};

// The mapping file beside a song: "SONG.midi.toml" for "SONG.sng".
std::string SongMidiMappingPath(const std::string& song);
// The user's mapping file below the user's configuration directory; empty when there is none.
std::string UserMidiMappingPath(platform::ConfigDirectories& config);

// A MIDI controller as the main loop meets it: the input port, the mapping from its pads to
// song events, and learning a new binding. The port's bytes come through the input's ring;
// Drain parses them on the main thread and queues each channel message as a window message,
// so that it is handled in turn with the keys and clicks.
class MidiPads {
 public:
  // The built-in mapping, then the song's file over it, then the user's. A file that cannot be
  // used is named with its line on standard error and left out.
  void LoadMapping(const std::string& songMapping, const std::string& userMapping);
  // Opens the port named by `port` (see MidiInput::Open). One line on standard error says
  // which port plays, or why none does; without one the program runs as before.
  void Open(std::unique_ptr<platform::MidiInput> input, const std::string& port,
            std::function<void()> wake);
  // Closes the port: its thread is done when this returns.
  void Close();
  // Moves every message that arrived into the window's queue.
  void Drain(platform::Window& window);

  // A controller's message taken from the queue: the song event it plays. A press of a pad
  // that is down already is a tick, as an auto-repeated key is. While learning, the next pad
  // pressed is bound instead and plays nothing, nor does its release.
  std::optional<PadEvent> Take(const MidiMessage& message);

  // The next pad pressed plays `code`: bound in the map and saved in the user's file.
  void Learn(std::int16_t code) { learning_ = code; }
  void StopLearning() { learning_.reset(); }
  std::optional<std::int16_t> Learning() const { return learning_; }

  // Whether the last binding learnt was written to the user's mapping file.
  bool BindingSaved() const { return bindingSaved_; }

  // The port in use; empty when none.
  std::string PortName() const { return input_ ? input_->PortName() : std::string(); }

  MidiMap map = MidiMap::Default();

 private:
  void Bind(MidiPad pad, std::int16_t code);
  static std::size_t Index(MidiPad pad) { return pad.kind * 128u + pad.number; }

  std::unique_ptr<platform::MidiInput> input_;
  MidiParser parser_;
  std::bitset<256> down_;
  std::optional<std::int16_t> learning_;
  std::optional<MidiPad> learnedPad_;  // its release plays nothing either
  bool bindingSaved_ = false;
  std::string userMapping_;
  // What the user's file binds; nothing when it could not be read, so that learn leaves it
  // as it is.
  std::optional<MidiMapFile> userFile_;
};
