#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/SongEvents.h"

// One channel message of a controller: status byte (kind and channel) and its data bytes.
struct MidiMessage {
  std::uint8_t status = 0;
  std::uint8_t data1 = 0;
  std::uint8_t data2 = 0;
};

// Turns a MIDI byte stream into channel messages. It keeps the running status (a message may
// leave out its status byte when it repeats the last one), lets real-time bytes pass between
// the bytes of a message, and skips system exclusive and common messages.
class MidiParser {
 public:
  // Takes one byte; true when it completes a channel message, which `message` then holds.
  bool Feed(std::uint8_t byte, MidiMessage& message);

 private:
  std::uint8_t status_ = 0;  // 0: no running status; data bytes are dropped
  std::uint8_t data_[2] = {};
  int count_ = 0;
};

// What a pad of the controller is: a note or a control change, by number.
struct MidiPad {
  enum Kind : std::uint8_t { note, control };
  Kind kind = note;
  std::uint8_t number = 0;
  bool operator==(const MidiPad&) const = default;
};

// A pad pressed or released: the pad, and whether it went down.
struct PadTouch {
  MidiPad pad;
  bool down = false;
};

// A song event code with its key direction, as the key map gives them.
struct PadEvent {
  std::int16_t code = SongEvent::kTick;
  std::int16_t direction = KeyDirection::kNone;
  bool operator==(const PadEvent&) const = default;
};

// Which song event each pad of a controller plays, and on which channel it listens. A note-on
// with a velocity above 0 presses its pad, a note-off or a note-on with velocity 0 releases
// it; a control change above 63 presses, at or below 63 releases.
class MidiMap {
 public:
  static constexpr std::int16_t kUnbound = -1;
  // Every channel; 1 to 16 names one.
  static constexpr std::uint8_t kAllChannels = 0;

  // Nothing bound, every channel heard.
  MidiMap();
  // A 16-pad controller: notes 36 to 51 play the sixteen loops, the next pads (notes 52 to 57)
  // latch, break, bank, pitch shift, start and stop, and the sustain pedal (control 64)
  // latches.
  static MidiMap Default();

  // The pad a message touches and its direction, on any channel; nothing for a message that
  // touches no pad (program changes, pitch bend, aftertouch).
  static std::optional<PadTouch> Touch(const MidiMessage& message);
  // The song event a message plays: its pad's code, with the direction the key of that code
  // would give (start acts on the press, stop on the release, the other half is a tick);
  // nothing for a message on another channel, or of a pad that nothing is bound to.
  std::optional<PadEvent> Translate(const MidiMessage& message) const;

  // Whether the message comes on the channel listened to.
  bool Hears(const MidiMessage& message) const {
    return channel == kAllChannels || (message.status & 0x0F) + 1 == channel;
  }
  void Bind(MidiPad pad, std::int16_t code);
  std::int16_t Code(MidiPad pad) const;
  std::uint8_t channel = kAllChannels;

 private:
  std::int16_t notes_[128];
  std::int16_t controls_[128];
};

// The names of the song events a pad can play in a mapping file: "loop1" to "loop16",
// "latch", "break", "bank", "pitch", "start", "stop", and "none" for kUnbound.
std::optional<std::int16_t> PadFunctionCode(std::string_view name);
std::string_view PadFunctionName(std::int16_t code);
