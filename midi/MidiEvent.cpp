/*
 * Stores each message's bytes inline or in a song-pool block, depending on the length, copies them
 * out again and turns them into one line of text. Describe reads every byte through Byte, so it
 * sees whichever storage SetBytes chose, and Dump builds on Describe.
 */
#include "midi/MidiEvent.h"

#include <cstdio>
#include <cstring>

#include "archive/Exceptions.h"
#include "midi/MidiStatus.h"

DRAVIK_IMPLEMENT_CLASS(CMidiEvent, CObject, 9)

void CMidiEvent::Init() {
  // A length of 0 with a null long pointer makes Byte read the zeroed inline bytes.
  bytes_[0] = bytes_[1] = bytes_[2] = 0;
  longData_ = nullptr;
  time_ = 0;
  length_ = 0;
}

void CMidiEvent::SetBytes(std::int16_t length, const std::uint8_t* bytes) {
  if (length < 0) length = 0;
  if (length <= 3) {
    std::memcpy(bytes_, bytes, static_cast<std::size_t>(length));
  } else {
    // A message of four bytes or more is copied into a fresh pool block; a failed allocation
    // raises before the pointer or the length changes, so the event keeps its former storage.
    auto* block = static_cast<std::uint8_t*>(songPool.VAlloc(static_cast<std::size_t>(length)));
    if (!block) throw CMemoryException();
    std::memcpy(block, bytes, static_cast<std::size_t>(length));
    longData_ = block;
  }
  length_ = length;
}

std::int16_t CMidiEvent::GetBytes(std::uint8_t* destination) const {
  // A stored length of zero or below copies nothing.
  if (length_ <= 0) return 0;
  std::memcpy(destination, length_ > 3 ? longData_ : bytes_, static_cast<std::size_t>(length_));
  return length_;
}

void CMidiEvent::Describe(char* text) const {
  constexpr std::size_t size = kDescriptionSize;
  // Long data holds at least four bytes, so the first three always exist.
  const int status = Byte(0), data1 = Byte(1), data2 = Byte(2);
  // Ticks are shown as signed 32-bit, so a time of 0x80000000 prints as -2147483648.
  const long ticks = static_cast<std::int32_t>(time_);
  const int channel = status & midi::kChannelBits;
  // A first byte below the status bit is a data byte, not a message.
  if (status < midi::kStatusBit) {
    std::snprintf(text, size, "undefined MIDI message");
    return;
  }
  switch (midi::Kind(static_cast<std::uint8_t>(status))) {
    case midi::kNoteOff:
      std::snprintf(text, size, "%ld Chan %d NoteOff Key %d Vel %d", ticks, channel, data1, data2);
      return;
    case midi::kNoteOn:
      std::snprintf(text, size, "%ld Chan %d NoteOn Key %d Vel %d", ticks, channel, data1, data2);
      return;
    case midi::kPolyPressure:
      std::snprintf(text, size, "%ld Chan %d PolyAftertouch Key %d Vel %d ", ticks, channel, data1,
                    data2);
      return;
    case midi::kControlChange:
      std::snprintf(text, size, "%ld Chan %d ControlChange Controller %d Val %d", ticks, channel,
                    data1, data2);
      return;
    case midi::kProgramChange:
      std::snprintf(text, size, "%ld Chan %d ProgramChange Patch %d", ticks, channel, data1);
      return;
    case midi::kChannelPressure:
      std::snprintf(text, size, "%ld Chan %d ChannelAftertouch Val %d", ticks, channel, data1);
      return;
    case midi::kPitchBend:
      std::snprintf(text, size, "%ld Chan %d PitchChange hi %d lo %d", ticks, channel, data1,
                    data2);
      return;
    default:
      break;
  }
  // Statuses the first switch does not take are matched whole.
  switch (status) {
    case midi::kSysEx:
      std::snprintf(text, size, "Sysex ");
      return;
    case 0xF2:
      std::snprintf(text, size, "SongPos lsb: %d msb: %d", data1, data2);
      return;
    case 0xF3:
      std::snprintf(text, size, "SongSelect Song %d", data1);
      return;
    case 0xF6:
      std::snprintf(text, size, "TuneRequest");
      return;
    case midi::kSysExEnd:
      std::snprintf(text, size, "EOX ");
      return;
    case midi::kMeta: {
      // The count shown is the length less the two leading bytes.
      int used = std::snprintf(text, size, "Meta(%d): type: %d, ", length_ - 2, data1);
      if (length_ > 3 && data1 <= 7 && used > 0) {
        // A text meta event: its characters follow the type byte.
        std::size_t count = static_cast<std::size_t>(length_ - 2);
        // One byte is kept for the terminator: with 40 characters already written, at most 215
        // text bytes follow.
        std::size_t room = size - 1 - static_cast<std::size_t>(used);
        if (count > room) count = room;
        std::memcpy(text + used, longData_ + 2, count);
        text[static_cast<std::size_t>(used) + count] = '\0';
      }
      return;
    }
    default:
      // F1, F4, F5, F8 to FE: the status byte in hexadecimal.
      std::snprintf(text, size, "%X", static_cast<unsigned>(status));
      return;
  }
}

void CMidiEvent::Dump(std::string& out) const {
  char description[kDescriptionSize];
  Describe(description);
  // The prefix gives the raw tick count and length before the description.
  out += "Ticks: " + std::to_string(time_) + " | msg(" + std::to_string(length_) + "):";
  out += description;
  out += '\n';
}
