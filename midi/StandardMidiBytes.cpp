/*
 * Builds the raw bytes of a single-track MIDI file. Head gives the fixed 22-byte start and
 * AppendMessage adds events. PutLength writes a length word, such as the one Head leaves at 0 at
 * kTrackLengthAt.
 */
#include "midi/StandardMidiBytes.h"

#include "midi/MemMidiFile.h"
#include "midi/MidiStatus.h"

namespace smf {

std::vector<std::uint8_t> Head(std::int16_t ppq) {
  // The division goes most significant byte first: a ppq of 96 gives the bytes 0x00 and 0x60.
  const auto division = static_cast<std::uint16_t>(ppq);
  return {'M',
          'T',
          'h',
          'd',
          0,
          0,
          0,
          6,
          0,
          0,
          0,
          1,
          static_cast<std::uint8_t>(division >> 8),
          static_cast<std::uint8_t>(division),
          'M',
          'T',
          'r',
          'k',
          0,
          0,
          0,
          0};
}

bool AppendMessage(std::vector<std::uint8_t>& out, std::uint32_t delta,
                   const std::uint8_t bytes[3]) {
  // Only channel messages; program change and channel pressure have one data byte.
  const std::uint8_t kind = midi::Kind(bytes[0]);
  if (kind < midi::kNoteOff || kind >= midi::kSystem) return false;
  // Example: 0xC3 with data 5 writes the delta's variable-length bytes, then 0xC3 0x05, and the
  // third byte is left out.
  const std::size_t size = kind == midi::kProgramChange || kind == midi::kChannelPressure ? 2 : 3;
  std::uint8_t varLen[4];
  out.insert(out.end(), varLen, varLen + CMemMidiFile::EncodeVarLen(delta, varLen));
  // Data bytes keep to seven bits, or a reader would take them for a status.
  const std::uint8_t message[3] = {bytes[0], static_cast<std::uint8_t>(bytes[1] & 0x7F),
                                   static_cast<std::uint8_t>(bytes[2] & 0x7F)};
  out.insert(out.end(), message, message + size);
  return true;
}

// Example: 300 becomes 0x00 0x00 0x01 0x2C.
void PutLength(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
}

}  // namespace smf
