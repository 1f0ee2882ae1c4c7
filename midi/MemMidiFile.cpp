/*
 * Builds, reads and exports one in-memory track. Writing is BeginWrite, then AddEvent or
 * AddMessage for each event, then EndWrite, which fills in the length word reserved at offset 0.
 * Reading is BeginRead, then ReadEvent until it answers kNoMoreEvents, and both move the buffer's
 * single shared position. WriteMidiFile replays the stored events as a Standard MIDI File, and the
 * buffer's memory comes from the platform memory service.
 */
#include "midi/MemMidiFile.h"

#include <vector>

#include "midi/MidiEvent.h"
#include "midi/MidiStatus.h"
#include "midi/StandardMidiBytes.h"
#include "platform/ReplaceFile.h"
#include "platform/Services.h"

DRAVIK_IMPLEMENT_CLASS(CMemMidiFile, CMemFile, 9)

namespace {

// Size of the leading length word; the events start right after it.
constexpr std::size_t kLengthWordSize = 4;
// Every stored message takes exactly this many bytes.
constexpr std::size_t kMessageSize = 3;

}  // namespace

// Splits the value into four 7-bit groups, high group first, and skips leading zero groups; every
// byte but the last carries 0x80. For 200, g1 is 1 and g0 is 72, which gives 0x81 0x48 and n = 2;
// a value of 0 gives the single byte 0x00.
std::size_t CMemMidiFile::EncodeVarLen(std::uint32_t value, std::uint8_t out[4]) {
  const std::uint8_t g3 = (value >> 21) & 0x7F, g2 = (value >> 14) & 0x7F, g1 = (value >> 7) & 0x7F,
                     g0 = value & 0x7F;
  std::size_t n = 0;
  if (g3) out[n++] = g3 | 0x80;
  if (g3 || g2) out[n++] = g2 | 0x80;
  if (g3 || g2 || g1) out[n++] = g1 | 0x80;
  out[n++] = g0;
  return n;
}

int CMemMidiFile::BeginWrite(std::int16_t format, std::int16_t ntrks, std::int16_t ppq) {
  format_ = format;
  ntrks_ = ntrks;
  ppq_ = ppq;
  Reset();
  // Reserves the length word so that events start at offset 4; EndWrite overwrites it.
  const std::uint8_t zero[kLengthWordSize] = {};
  Write(zero, sizeof zero);
  return kOk;
}

int CMemMidiFile::AddMessage(std::uint32_t time, const std::uint8_t bytes[3]) {
  // Room for the longest time encoding (four bytes) plus the three message bytes.
  std::uint8_t record[4 + kMessageSize];
  std::size_t n = EncodeVarLen(time, record);
  record[n++] = bytes[0];
  record[n++] = bytes[1];
  record[n++] = bytes[2];
  Write(record, n);
  return kOk;
}

int CMemMidiFile::AddEvent(const CMidiEvent& event) {
  if (event.GetLength() > static_cast<std::int16_t>(kMessageSize)) return kFailed;
  // Zeroed first, so a one- or two-byte message is padded with zero data bytes, because GetBytes
  // copies only the event's length.
  std::uint8_t bytes[kMessageSize] = {};
  event.GetBytes(bytes);
  return AddMessage(event.GetTime(), bytes);
}

int CMemMidiFile::EndWrite() {
  std::uint8_t word[kLengthWordSize];
  // Counts the event bytes after the word: two events at time 0 take 4 bytes each, so a size of 12
  // writes 8.
  smf::PutLength(word, static_cast<std::uint32_t>(Size() - kLengthWordSize));
  SetPosition(0);
  Write(word, sizeof word);
  return kOk;
}

int CMemMidiFile::BeginRead() {
  SetPosition(0);
  // On an empty track the position stays at 0, which ReadEvent takes as the start of the events.
  if (Size() <= kLengthWordSize) return kNoMoreEvents;
  SetPosition(kLengthWordSize);
  return kOk;
}

bool CMemMidiFile::ReadVarLen(std::uint32_t& value) {
  const std::uint8_t* data = Data();
  std::size_t position = Position();
  const std::size_t size = Size();
  value = 0;
  for (int i = 0; i < 4; ++i) {
    if (position >= size) {
      SetPosition(position);
      return false;
    }
    const std::uint8_t byte = data[position++];
    value = (value << 7) | (byte & 0x7F);
    if (!(byte & 0x80)) break;
  }
  SetPosition(position);
  return true;
}

int CMemMidiFile::ReadEvent(std::uint32_t& time, std::uint8_t bytes[3]) {
  // The length word is never read as an event: BeginRead leaves the position on it when the
  // track is empty, and the reading starts after it.
  if (Position() < kLengthWordSize) {
    if (Size() <= kLengthWordSize) return kNoMoreEvents;
    SetPosition(kLengthWordSize);
  }
  if (Position() >= Size()) return kNoMoreEvents;
  if (!ReadVarLen(time)) return kNoMoreEvents;
  const std::size_t position = Position();
  // A message cut short at the end moves the position to the end, so later calls also answer -4.
  if (Size() - position < kMessageSize) {
    SetPosition(Size());
    return kNoMoreEvents;
  }
  const std::uint8_t* data = Data() + position;
  bytes[0] = data[0];
  bytes[1] = data[1];
  bytes[2] = data[2];
  SetPosition(position + kMessageSize);
  return kOk;
}

std::uint32_t CMemMidiFile::FirstNoteOnTime() {
  // The scan moves the shared position, so it is saved here and put back afterwards.
  const std::size_t start = Position();
  std::uint32_t result = kNoNoteOn;
  std::uint32_t time;
  std::uint8_t bytes[kMessageSize];
  while (ReadEvent(time, bytes) == kOk) {
    result = time;
    if (midi::IsNoteOn(bytes[0])) break;
  }
  SetPosition(start);
  return result;
}

int CMemMidiFile::WriteMidiFile(std::string_view path) {
  if (BeginRead() != kOk) return kFailed;
  std::vector<std::uint8_t> file = smf::Head(ppq_);
  file.reserve(file.size() + Size() + sizeof smf::kEndOfTrack);

  // Times that go backwards are written with a delta of 0, so the file stays in order.
  std::uint32_t previous = 0;
  std::uint32_t time;
  std::uint8_t bytes[kMessageSize];
  while (ReadEvent(time, bytes) == kOk) {
    // For times 10, 5, 20 the deltas are 10, 0, 10, because previous stays at 10 past the earlier
    // time; previous moves only when AppendMessage accepts the message.
    const std::uint32_t delta = time > previous ? time - previous : 0;
    if (smf::AppendMessage(file, delta, bytes) && time > previous) previous = time;
  }
  file.insert(file.end(), std::begin(smf::kEndOfTrack), std::end(smf::kEndOfTrack));
  // The track length is known only once the end-of-track bytes are in, so it is written into the
  // header's length field last.
  smf::PutLength(file.data() + smf::kTrackLengthAt,
                 static_cast<std::uint32_t>(file.size() - smf::kTrackDataAt));

  return platform::ReplaceFile(path, file.data(), file.size()) ? kOk : kFailed;
}

void CMemMidiFile::Dump(std::string& out) const {
  out += "CMemMidiFile:Format: " + std::to_string(format_) + " Ntrks: " + std::to_string(ntrks_) +
         " ppq: " + std::to_string(ppq_) + "\n";
}

std::uint8_t* CMemMidiFile::Alloc(std::size_t size) {
  // Allocation hook of the buffer, served by the platform memory service.
  return static_cast<std::uint8_t*>(platform::services().memory->Allocate(size));
}

std::uint8_t* CMemMidiFile::Realloc(std::uint8_t* block, std::size_t size) {
  auto* grown = static_cast<std::uint8_t*>(platform::services().memory->Reallocate(block, size));
  // On failure the user sees a message box and null is answered.
  if (!grown) {
    platform::ShowBox("From CMemMF::Realloc -- cannot fullfill GlobalReAlloc() request.",
                      "Dravik Error");
  }
  return grown;
}

void CMemMidiFile::Free(std::uint8_t* block) {
  platform::services().memory->Free(block);
}
