/*
 * Turns note text and Standard MIDI Files into lists of timed channel messages, and encodes such a
 * list as in-memory track data. ParseNotation splits the text into notes and reads each key with
 * ParseKey. It ranks the note-ons and note-offs, then sorts them by tick. ReadMidiFileMessages
 * rescales a file's event times to kDivision. EncodeTrack writes either list with a length word in
 * front.
 */
#include "tools/songtool/TrackData.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "archive/Exceptions.h"
#include "document/SongShape.h"
#include "midi/MemMidiFile.h"
#include "midi/MidiFile.h"
#include "tools/songtool/Assets.h"
#include "tools/songtool/SongTool.h"

namespace {

bool ParseNumber(std::string_view text, std::int64_t& value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only the whole text counts, so "12x" fails. from_chars also refuses a leading '+'.
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

int ParseKey(std::string_view text) {
  std::int64_t number;
  if (ParseNumber(text, number))
    return number >= 0 && number <= 127 ? static_cast<int>(number) : -1;
  if (text.empty()) return -1;
  static constexpr int kSteps[] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  // Clearing bit 0x20 makes an ASCII lowercase letter uppercase, so "c4" reads as C4. A flat must
  // still be a lowercase b.
  const char letter = static_cast<char>(text[0] & ~0x20);
  if (letter < 'A' || letter > 'G') return -1;
  int key = kSteps[letter - 'A'];
  std::size_t at = 1;
  if (at < text.size() && (text[at] == '#' || text[at] == 'b')) key += text[at++] == '#' ? 1 : -1;
  if (!ParseNumber(text.substr(at), number) || number < -1 || number > 9) return -1;
  // Octave -1 starts at key 0. C4 is 0 + 5*12 = 60, and Bb2 is 11 - 1 + 36 = 46. G#9 gives 128 and
  // is refused.
  key += static_cast<int>(number + 1) * 12;
  return key >= 0 && key <= 127 ? key : -1;
}

std::vector<TimedMessage> ParseNotation(std::string_view text, std::uint8_t channel) {
  // Each message with its order among messages of the same tick: note-offs first, so that a
  // repeated key is not cut short, but a note of length 0 still starts before it ends.
  std::vector<std::pair<TimedMessage, int>> ranked;
  std::size_t at = 0;
  while (true) {
    at = text.find_first_not_of(" \t\r\n,", at);
    if (at == std::string_view::npos) break;
    // Notes are split at blanks and commas. min turns npos into the end of the text.
    const std::size_t end = std::min(text.find_first_of(" \t\r\n,", at), text.size());
    const std::string_view note = text.substr(at, end - at);
    at = end;

    std::vector<std::string_view> fields;
    for (std::size_t from = 0;;) {
      const std::size_t colon = note.find(':', from);
      fields.push_back(note.substr(from, colon - from));
      if (colon == std::string_view::npos) break;
      from = colon + 1;
    }
    auto fail = [&](const std::string& why) {
      throw ToolError("note \"" + std::string(note) + "\": " + why);
    };
    if (fields.size() < 2 || fields.size() > 4) fail("expected TICK:KEY[:VELOCITY[:LENGTH]]");
    std::int64_t tick, velocity = 100, length = 240;
    if (!ParseNumber(fields[0], tick) || tick < 0) fail("the tick is not a number of 0 or more");
    const int key = ParseKey(fields[1]);
    if (key < 0) fail("the key is not a key number 0..127 or a name such as C4, F#3, Bb2");
    if (fields.size() > 2 &&
        (!ParseNumber(fields[2], velocity) || velocity < 1 || velocity > 127)) {
      fail("the velocity is not 1..127");
    }
    if (fields.size() > 3 && (!ParseNumber(fields[3], length) || length < 0)) {
      fail("the length is not a number of 0 or more");
    }
    // Tick and length are 0 or more here, so this keeps the note-off, the later message, within
    // the ticks a track can hold.
    if (tick + length > kLastTick) fail("the note ends beyond tick " + std::to_string(kLastTick));
    const auto k = static_cast<std::uint8_t>(key);
    ranked.push_back(
        {{static_cast<std::uint32_t>(tick),
          {static_cast<std::uint8_t>(0x90 | channel), k, static_cast<std::uint8_t>(velocity)}},
         1});
    // The note-off has release velocity 64. Rank 0 puts it before a note-on at the same tick, and
    // rank 2 after. So "0:60:100:0" gives on, then off at tick 0, while "0:60" and "240:60" give
    // off, then on at 240.
    ranked.push_back({{static_cast<std::uint32_t>(tick + length),
                       {static_cast<std::uint8_t>(0x80 | channel), k, 64}},
                      length == 0 ? 2 : 0});
  }
  // The sort is stable, so equal tick and rank keep text order.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    return a.first.time != b.first.time ? a.first.time < b.first.time : a.second < b.second;
  });
  std::vector<TimedMessage> messages;
  for (const auto& [message, rank] : ranked) messages.push_back(message);
  return messages;
}

std::vector<TimedMessage> ReadMidiFileMessages(const std::string& path) {
  CMidiFile file;
  if (!file.Open(path, CFile::Mode::read)) throw ToolError(CannotOpen(path));
  char tag[4] = {};
  // The tag is checked first so that a file of another kind gets its own message. The seek then
  // returns to the start for ReadHeader.
  if (file.Read(tag, 4) != 4 || std::memcmp(tag, "MThd", 4) != 0) {
    throw ToolError(path + ": not a Standard MIDI File");
  }
  file.Seek(0, CFile::From::begin);
  if (file.ReadHeader() != CMidiFile::kOk) throw ToolError(path + ": the MIDI header is cut short");
  if (file.GetFormat() != 0 && file.GetFormat() != 1) {
    throw ToolError(path + ": MIDI format " + std::to_string(file.GetFormat()) +
                    " (only formats 0 and 1 are read)");
  }
  if (file.GetPpq() <= 0) {
    throw ToolError(path + ": time code division (only ticks per quarter note are read)");
  }
  CMemMidiFile track;
  try {
    if (file.ReadTrackInto(track) != CMidiFile::kOk) {
      throw ToolError(path + ": a track chunk is broken or missing");
    }
  } catch (const CException&) {
    throw ToolError(path + ": cannot be read");
  }
  std::vector<TimedMessage> messages;
  const std::uint64_t ppq = static_cast<std::uint64_t>(file.GetPpq());
  TimedMessage message;
  track.BeginRead();
  while (track.ReadEvent(message.time, message.bytes) == CMemMidiFile::kOk) {
    // Rounds to the nearest tick. With ppq 96, a time of 48 becomes half of kDivision. The 64-bit
    // product avoids overflow before the division.
    const std::uint64_t time = (std::uint64_t{message.time} * kDivision + ppq / 2) / ppq;
    if (time > kLastTick)
      throw ToolError(path + ": an event lies beyond tick " + std::to_string(kLastTick));
    message.time = static_cast<std::uint32_t>(time);
    messages.push_back(message);
  }
  // The sort is stable, so equal times keep the order read.
  std::stable_sort(messages.begin(), messages.end(),
                   [](const TimedMessage& a, const TimedMessage& b) { return a.time < b.time; });
  return messages;
}

std::vector<std::uint8_t> EncodeTrack(const std::vector<TimedMessage>& messages) {
  // The first four bytes hold the length, filled in once the size is known.
  std::vector<std::uint8_t> data(4);
  for (const TimedMessage& m : messages) {
    std::uint8_t time[4];
    // Each message is its time as a variable-length quantity, then exactly three bytes, with no
    // running status.
    data.insert(data.end(), time, time + CMemMidiFile::EncodeVarLen(m.time, time));
    data.insert(data.end(), m.bytes, m.bytes + 3);
  }
  const auto length = static_cast<std::uint32_t>(data.size() - 4);
  // The length is written most significant byte first, so 10 bytes of messages give 00 00 00 0A.
  for (int i = 0; i < 4; ++i) data[i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
  return data;
}
