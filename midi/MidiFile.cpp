#include "midi/MidiFile.h"

#include <cstring>
#include <limits>

#include "archive/Exceptions.h"
#include "midi/MemMidiFile.h"
#include "midi/MidiEvent.h"
#include "midi/MidiStatus.h"

DRAVIK_IMPLEMENT_CLASS(CMidiFile, CFile, 1)

namespace {

// Data bytes that follow each kind of channel message.
int DataBytes(std::uint8_t status) {
  switch (midi::Kind(status)) {
    case midi::kNoteOff:
    case midi::kNoteOn:
    case midi::kPolyPressure:
    case midi::kControlChange:
    case midi::kPitchBend:
      return 2;
    case midi::kProgramChange:
    case midi::kChannelPressure:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

std::size_t CMidiFile::Read(void* destination, std::size_t count) {
  auto* out = static_cast<std::uint8_t*>(destination);
  std::size_t done = 0;
  while (done < count) {
    if (bufferAt_ == bufferEnd_) {
      bufferStart_ += bufferEnd_;
      bufferAt_ = 0;
      bufferEnd_ = CFile::Read(buffer_.data(), buffer_.size());
      if (bufferEnd_ == 0) break;
    }
    const std::size_t n = std::min(count - done, bufferEnd_ - bufferAt_);
    std::memcpy(out + done, buffer_.data() + bufferAt_, n);
    bufferAt_ += n;
    done += n;
  }
  return done;
}

std::uint64_t CMidiFile::GetPosition() const {
  return bufferStart_ + bufferAt_;
}

std::uint64_t CMidiFile::Seek(std::int64_t offset, From from) {
  std::int64_t target = offset;
  if (from == From::current) target += static_cast<std::int64_t>(GetPosition());
  if (from == From::end) target += static_cast<std::int64_t>(GetLength());
  // Within the buffer only the cursor moves.
  if (from != From::end && target >= static_cast<std::int64_t>(bufferStart_) &&
      target <= static_cast<std::int64_t>(bufferStart_ + bufferEnd_)) {
    bufferAt_ = static_cast<std::size_t>(target - static_cast<std::int64_t>(bufferStart_));
    return GetPosition();
  }
  bufferStart_ = CFile::Seek(target, From::begin);
  bufferAt_ = bufferEnd_ = 0;
  return bufferStart_;
}

std::uint16_t CMidiFile::RawByte() {
  std::uint8_t byte;
  return Read(&byte, 1) == 1 ? byte : kEndOfFile;
}

std::uint16_t CMidiFile::CountedByte() {
  // A chunk length of 2 GiB or more is a negative count; it stays at its lowest value rather
  // than overflow.
  if (bytesLeft_ > std::numeric_limits<std::int32_t>::min()) --bytesLeft_;
  return RawByte();
}

bool CMidiFile::Counted32(std::uint32_t& value) {
  value = 0;
  for (int i = 0; i < 4; ++i) {
    const std::uint16_t byte = CountedByte();
    if (byte == kEndOfFile) return false;
    value = value << 8 | byte;
  }
  return true;
}

bool CMidiFile::Counted16(std::uint16_t& value) {
  const std::uint16_t high = CountedByte();
  const std::uint16_t low = CountedByte();
  value = static_cast<std::uint16_t>(high << 8 | low);
  return high != kEndOfFile && low != kEndOfFile;
}

bool CMidiFile::VarLen(std::uint32_t& value) {
  value = 0;
  for (;;) {
    const std::uint16_t byte = CountedByte();
    if (byte == kEndOfFile) return false;  // never loops on the end of the file
    value = value << 7 | (byte & 0x7F);
    if (!(byte & 0x80)) return true;
  }
}

bool CMidiFile::ChunkTag(const char* /*tag*/) {
  // A tag that differs is consumed all the same; only the end of the file stops the read.
  for (int i = 0; i < 4; ++i) {
    if (RawByte() == kEndOfFile) return false;
  }
  return true;
}

int CMidiFile::ReadHeader() {
  // A read the system refuses (a folder, a failing disk) is a file that cannot be read.
  try {
    return ReadHeaderChunk();
  } catch (const CException&) {
    return kFailed;
  }
}

int CMidiFile::ReadTrackInto(CMemMidiFile& output) {
  // Besides read errors, the output may fail to grow.
  try {
    return ReadTracks(output);
  } catch (const CException&) {
    return kFailed;
  }
}

int CMidiFile::ReadHeaderChunk() {
  // A file that does not start with a header chunk is no MIDI file at all (a song, a sound):
  // unlike a track's tag, this one must match.
  char tag[4];
  for (char& c : tag) {
    const std::uint16_t byte = RawByte();
    if (byte == kEndOfFile) return kFailed;
    c = static_cast<char>(byte);
  }
  if (std::memcmp(tag, "MThd", sizeof tag) != 0) return kFailed;
  std::uint32_t length;
  if (!Counted32(length)) return kFailed;
  bytesLeft_ = static_cast<std::int32_t>(length);
  // Each value counts as soon as it is read: a header cut after its track count still tells
  // how many tracks the file has.
  std::int16_t* const fields[] = {&format_, &ntrks_, &ppq_};
  for (std::int16_t* field : fields) {
    std::uint16_t value;
    if (!Counted16(value)) return kFailed;
    *field = static_cast<std::int16_t>(value);
  }
  // A longer header is accepted; its extra bytes are skipped.
  while (bytesLeft_ > 0) {
    if (CountedByte() == kEndOfFile) return kFailed;
  }
  return kOk;
}

int CMidiFile::ReadTracks(CMemMidiFile& output) {
  output_ = &output;
  // The first track's length heads the output. This look ahead is not a read of the track:
  // a file of no tracks may end here, and then the length is 0.
  const std::uint64_t start = GetPosition();
  std::uint32_t length = 0;
  if (!ChunkTag("MTrk") || !Counted32(length)) length = 0;
  Seek(static_cast<std::int64_t>(start), From::begin);
  const std::uint8_t word[4] = {
      static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
      static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  output.Write(word, sizeof word);
  tracksRead_ = 0;
  lastDelta_ = currentTime_ = 0;
  bytesLeft_ = 0;
  messageFill_ = 0;
  for (int i = 0; i < ntrks_; ++i) {
    if (ReadTrack() != kOk) return kFailed;
    ++tracksRead_;
  }
  return kOk;
}

bool CMidiFile::Collect(std::uint32_t length) {
  for (std::uint32_t i = 0; i < length; ++i) {
    const std::uint16_t byte = CountedByte();
    if (byte == kEndOfFile) return false;
    if (messageFill_ < static_cast<std::int16_t>(kMessageCapacity)) {
      message_[messageFill_++] = static_cast<std::uint8_t>(byte);
    }
  }
  return true;
}

int CMidiFile::ReadTrack() {
  if (!ChunkTag("MTrk")) return kFailed;
  std::uint32_t length;
  if (!Counted32(length)) return kFailed;
  bytesLeft_ = static_cast<std::int32_t>(length);
  currentTime_ = 0;
  std::uint8_t running = 0;
  while (bytesLeft_ > 0) {
    std::uint32_t delta;
    if (!VarLen(delta)) return kFailed;
    lastDelta_ = delta;
    currentTime_ += delta;

    const std::uint16_t c = CountedByte();
    if (c == kEndOfFile) return kFailed;
    std::uint8_t status;
    bool runningApplied = false;
    if (c & midi::kStatusBit) {
      running = static_cast<std::uint8_t>(c);
      status = running;
    } else {
      if (running == 0) return kFailed;  // a data byte without a status
      status = running;
      runningApplied = true;
    }

    if (const int count = DataBytes(status)) {
      std::uint16_t first = runningApplied ? c : CountedByte();
      std::uint16_t second = count == 2 ? CountedByte() : 0;
      if (first == kEndOfFile || second == kEndOfFile) return kFailed;
      CMidiEvent event;
      const std::uint8_t bytes[3] = {status, static_cast<std::uint8_t>(first),
                                     static_cast<std::uint8_t>(second)};
      event.SetBytes(count == 2 ? 3 : 2, bytes);
      event.SetTime(currentTime_);
      output_->AddEvent(event);
      continue;
    }
    // Data bytes after a system-exclusive or meta event need a status of their own.
    if (runningApplied) return kFailed;
    if (status == midi::kSysEx || status == midi::kSysExEnd) {
      std::uint32_t size;
      if (!VarLen(size)) return kFailed;
      messageFill_ = 0;
      if (status == midi::kSysEx) message_[messageFill_++] = midi::kSysEx;
      if (!Collect(size)) return kFailed;
    } else if (status == midi::kMeta) {
      const std::uint16_t type = CountedByte();
      std::uint32_t size;
      if (type == kEndOfFile || !VarLen(size)) return kFailed;
      if (size > kMessageCapacity - 2) return kFailed;
      message_[0] = midi::kMeta;
      message_[1] = static_cast<std::uint8_t>(type);
      messageFill_ = 2;
      if (!Collect(size)) return kFailed;
    } else {
      return kFailed;
    }
  }
  return kOk;
}

void CMidiFile::Dump(std::string& out) const {
  out += "Format: " + std::to_string(format_) + " Ntrks: " + std::to_string(ntrks_) +
         " ppq: " + std::to_string(ppq_) + "\n";
}
