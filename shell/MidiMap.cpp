/*
 * MidiParser rebuilds channel messages from a byte stream; MidiMap::Touch turns a message into a
 * pad and a direction, and Translate adds the channel filter and the code bound to that pad in two
 * 128-entry tables. The name table links mapping-file words and codes in both directions.
 */
#include "shell/MidiMap.h"

#include <algorithm>
#include <array>

#include "document/SongShape.h"
#include "midi/MidiStatus.h"

namespace {

struct Function {
  std::string_view name;
  std::int16_t code;
};
// Both lookups scan in this order and stop at the first match; "none" stands for kUnbound.
constexpr std::array<Function, 23> kFunctions{{
    {"loop1", 0},
    {"loop2", 1},
    {"loop3", 2},
    {"loop4", 3},
    {"loop5", 4},
    {"loop6", 5},
    {"loop7", 6},
    {"loop8", 7},
    {"loop9", 8},
    {"loop10", 9},
    {"loop11", 10},
    {"loop12", 11},
    {"loop13", 12},
    {"loop14", 13},
    {"loop15", 14},
    {"loop16", 15},
    {"latch", SongEvent::kLatch},
    {"break", SongEvent::kBreak},
    {"bank", SongEvent::kBank},
    {"pitch", SongEvent::kPitchShift},
    {"start", SongEvent::kStart},
    {"stop", SongEvent::kStop},
    {"none", MidiMap::kUnbound},
}};

}  // namespace

bool MidiParser::Feed(std::uint8_t byte, MidiMessage& message) {
  // Returns before status_ or count_ change, so a message interrupted by a clock byte still
  // completes.
  if (byte >= 0xF8) return false;  // real-time bytes may come anywhere and change nothing
  if (byte >= midi::kSystem) {
    // System exclusive and common messages end the running status; their data is skipped.
    status_ = 0;
    return false;
  }
  // A new status byte drops any half-read message.
  if (byte & midi::kStatusBit) {
    status_ = byte;
    count_ = 0;
    return false;
  }
  // Data with no running status is dropped.
  if (status_ == 0) return false;
  data_[count_++] = byte;
  const std::uint8_t kind = midi::Kind(status_);
  // Program change and channel pressure carry one data byte, the rest two. Example: 0x90, 60, 100
  // gives {0x90, 60, 100}; a following 62, 0 gives {0x90, 62, 0} under running status.
  const int length = kind == midi::kProgramChange || kind == midi::kChannelPressure ? 1 : 2;
  if (count_ < length) return false;
  count_ = 0;  // the status stays for the next message
  message = {status_, data_[0], length == 2 ? data_[1] : std::uint8_t{0}};
  return true;
}

MidiMap::MidiMap() {
  // Every pad starts unbound, so Translate gives nothing until Bind is called.
  std::fill(std::begin(notes_), std::end(notes_), kUnbound);
  std::fill(std::begin(controls_), std::end(controls_), kUnbound);
}

MidiMap MidiMap::Default() {
  MidiMap map;
  for (int n = 0; n < kLoops; ++n) {
    // Notes 36 to 51 play loops 0 to 15.
    map.Bind({MidiPad::note, static_cast<std::uint8_t>(36 + n)}, static_cast<std::int16_t>(n));
  }
  const std::int16_t functions[] = {SongEvent::kLatch,      SongEvent::kBreak, SongEvent::kBank,
                                    SongEvent::kPitchShift, SongEvent::kStart, SongEvent::kStop};
  for (int n = 0; n < 6; ++n) {
    map.Bind({MidiPad::note, static_cast<std::uint8_t>(52 + n)}, functions[n]);
  }
  // Sustain pedal: control values 64 to 127 press, 0 to 63 release.
  map.Bind({MidiPad::control, 64}, SongEvent::kLatch);
  return map;
}

std::optional<PadTouch> MidiMap::Touch(const MidiMessage& message) {
  switch (midi::Kind(message.status)) {
    case midi::kNoteOn:
      // A note-on with velocity 0 counts as a release.
      return PadTouch{{MidiPad::note, message.data1}, message.data2 > 0};
    case midi::kNoteOff:
      return PadTouch{{MidiPad::note, message.data1}, false};
    case midi::kControlChange:
      return PadTouch{{MidiPad::control, message.data1}, message.data2 > 63};
    default:
      return std::nullopt;
  }
}

std::optional<PadEvent> MidiMap::Translate(const MidiMessage& message) const {
  const std::optional<PadTouch> touch = Touch(message);
  // Hears compares the status's low nibble plus one with channel, so channel 1 hears status 0x90.
  if (!touch || !Hears(message)) return std::nullopt;
  const std::int16_t code = Code(touch->pad);
  if (code == kUnbound) return std::nullopt;
  const std::int16_t direction = touch->down ? KeyDirection::kDown : KeyDirection::kUp;
  // Return starts on its press, Escape stops on its release; the other half is a tick.
  if ((code == SongEvent::kStart && !touch->down) || (code == SongEvent::kStop && touch->down)) {
    return PadEvent{SongEvent::kTick, direction};
  }
  return PadEvent{code, direction};
}

void MidiMap::Bind(MidiPad pad, std::int16_t code) {
  (pad.kind == MidiPad::note ? notes_ : controls_)[pad.number & 0x7F] = code;
}

std::int16_t MidiMap::Code(MidiPad pad) const {
  return (pad.kind == MidiPad::note ? notes_ : controls_)[pad.number & 0x7F];
}

std::optional<std::int16_t> PadFunctionCode(std::string_view name) {
  for (const Function& function : kFunctions) {
    if (function.name == name) return function.code;
  }
  return std::nullopt;
}

std::string_view PadFunctionName(std::int16_t code) {
  for (const Function& function : kFunctions) {
    if (function.code == code) return function.name;
  }
  // Codes not in the table are named "none".
  return "none";
}
