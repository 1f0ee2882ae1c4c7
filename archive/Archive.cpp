/*
 * Reads and writes the object stream through one buffer: primitives, counts, texts and raw bytes
 * pass through Load and Store, Fill and Flush. LoadObject and StoreObject give each new class and
 * each new object the next number in one shared sequence, which starts at 1 after the null entry
 * 0. A tag is 0 for no object, a plain number for an object seen before, that number with the top
 * bit for a known class, 0xFFFF followed by schema, name length and name for a new class, or
 * 0x7FFF followed by a 32-bit number. Both sides must register entries in the same order so the
 * numbers match.
 */
#include "archive/Archive.h"

#include <algorithm>

namespace {

constexpr std::uint16_t kNullTag = 0x0000;
constexpr std::uint16_t kEscapeTag = 0x7FFF;
constexpr std::uint16_t kNewClassTag = 0xFFFF;
constexpr std::uint16_t kClassTagBit = 0x8000;
constexpr std::uint32_t kBigClassBit = 0x80000000;
constexpr std::size_t kMaxClassName = 64;   // a class name must be shorter
constexpr std::size_t kMinBufferSize = 16;  // room for the widest primitive and more
constexpr int kMaxNesting = 256;            // objects nested in objects; real files use 1

}  // namespace

CArchive::CArchive(CFile& file, Mode mode, std::size_t bufferSize, const ClassRegistry* registry)
    : file_(file), mode_(mode), registry_(registry), buffer_(std::max(bufferSize, kMinBufferSize)) {
  // A loading buffer starts empty so the first Load fills it; a storing buffer offers its whole
  // size as room.
  cursor_ = buffer_.data();
  end_ = mode_ == load ? buffer_.data() : buffer_.data() + buffer_.size();
  loadTable_.push_back({nullptr, nullptr});  // index 0 is no object
  // With this entry, storing numbers start at 1, just as the load table's entry 0 makes loading
  // numbers start at 1.
  storeMap_.emplace(nullptr, 0);
}

CArchive::~CArchive() {
  // closed_ keeps an archive that is already closed from being flushed again.
  if (mode_ == store && !closed_) {
    try {
      Flush();
    } catch (const CException&) {
      // Nowhere to report it from a destructor; Close() reports it.
    }
  }
}

void CArchive::Close() {
  // When Flush throws, closed_ stays false, so the destructor tries once more.
  if (mode_ == store && !closed_) Flush();
  closed_ = true;
}

// Moves the unread tail to the front, then reads as much as the rest of the buffer holds. Example:
// with a 16-byte buffer, 3 unread bytes and a 4-byte Load, the 3 bytes move to the start and up to
// 13 are read; it throws only if the file gave none.
void CArchive::Fill(std::size_t needed) {
  std::size_t kept = static_cast<std::size_t>(end_ - cursor_);
  std::memmove(buffer_.data(), cursor_, kept);
  cursor_ = buffer_.data();
  end_ = cursor_ + kept;
  std::size_t room = buffer_.size() - kept;
  end_ += file_.Read(end_, room);
  if (static_cast<std::size_t>(end_ - cursor_) < needed) {
    throw CArchiveException(CArchiveException::endOfFile);
  }
}

void CArchive::Flush() {
  // Storing writes everything from the buffer start to the cursor; end_ stays at the buffer's end,
  // so the whole buffer is room again.
  std::size_t used = static_cast<std::size_t>(cursor_ - buffer_.data());
  cursor_ = buffer_.data();
  if (used) file_.Write(buffer_.data(), used);
}

std::uint64_t CArchive::RemainingBytes() const {
  std::uint64_t length = file_.GetLength();
  std::uint64_t position = file_.GetPosition();
  // Unread buffered bytes plus what lies between the file position and the length; a position past
  // the end counts as zero.
  return static_cast<std::uint64_t>(end_ - cursor_) + (length > position ? length - position : 0);
}

std::uint32_t CArchive::LoadCount() {
  std::uint16_t word = Load<std::uint16_t>();
  // Example: the bytes FF FF 00 00 01 00 give 0x10000.
  return word != 0xFFFF ? word : Load<std::uint32_t>();
}

void CArchive::StoreCount(std::uint32_t count) {
  // 0xFFFF itself takes the long form, since a WORD of 0xFFFF announces a DWORD: it is written as
  // FFFF then 0000FFFF.
  if (count < 0xFFFF) {
    Store(static_cast<std::uint16_t>(count));
  } else {
    Store(std::uint16_t{0xFFFF});
    Store(count);
  }
}

// A byte below 0xFF is the length; otherwise a WORD follows, where 0xFFFE marks 16-bit characters
// and restarts the prefix, 0xFFFF announces a DWORD, and any other value is the length. Example:
// FF 2C 01 is 300 narrow characters; FF FE FF 05 is 5 wide ones.
std::uint32_t CArchive::LoadTextLength(bool& wide) {
  wide = false;
  std::uint8_t byte = Load<std::uint8_t>();
  if (byte < 0xFF) return byte;
  std::uint16_t word = Load<std::uint16_t>();
  if (word == 0xFFFE) {
    // A text of 16-bit characters: its length follows as a second prefix.
    wide = true;
    byte = Load<std::uint8_t>();
    if (byte < 0xFF) return byte;
    word = Load<std::uint16_t>();
  }
  return word != 0xFFFF ? word : Load<std::uint32_t>();
}

void CArchive::LoadText(std::string& text) {
  bool wide = false;
  const std::uint64_t length = LoadTextLength(wide);
  // Counted in 64 bits so that doubling a wide length near 2^32 does not wrap.
  const std::uint64_t bytes = wide ? length * 2 : length;
  // The check comes before resize, so a length the file cannot hold raises end of file instead of
  // allocating.
  if (!CanRead(bytes)) throw CArchiveException(CArchiveException::endOfFile);
  text.resize(static_cast<std::size_t>(bytes));
  if (LoadBytes(text.data(), text.size()) != text.size()) {
    throw CArchiveException(CArchiveException::endOfFile);
  }
  if (wide) {
    // Each pair is a little-endian code unit, compacted in place: writing index i never overtakes
    // the pair at 2i that it reads.
    for (std::size_t i = 0; i < length; ++i) {
      unsigned code = static_cast<unsigned char>(text[2 * i]) |
                      static_cast<unsigned>(static_cast<unsigned char>(text[2 * i + 1])) << 8;
      // Example: the bytes E9 00 give the byte 0xE9; 3A 04 is above 0xFF and becomes '?'.
      text[i] = code < 0x100 ? static_cast<char>(code) : '?';
    }
    text.resize(static_cast<std::size_t>(length));
  }
}

void CArchive::StoreText(std::string_view text) {
  const std::size_t length = text.size();
  // Only narrow forms are written. The WORD form stops below 0xFFFE because, on reading, 0xFFFE is
  // the wide marker and 0xFFFF the DWORD marker.
  if (length < 0xFF) {
    Store(static_cast<std::uint8_t>(length));
  } else if (length < 0xFFFE) {
    Store(std::uint8_t{0xFF});
    Store(static_cast<std::uint16_t>(length));
  } else {
    Store(std::uint8_t{0xFF});
    Store(std::uint16_t{0xFFFF});
    Store(static_cast<std::uint32_t>(length));
  }
  StoreBytes(text.data(), length);
}

std::size_t CArchive::LoadBytes(void* destination, std::size_t count) {
  if (count == 0) return 0;
  auto* out = static_cast<std::uint8_t*>(destination);
  std::size_t buffered = std::min(count, static_cast<std::size_t>(end_ - cursor_));
  std::memcpy(out, cursor_, buffered);
  cursor_ += buffered;
  std::size_t done = buffered;
  if (done == count) return done;
  // The buffer is empty now. Large remainders go straight to the destination.
  if (count - done >= buffer_.size()) return done + file_.Read(out + done, count - done);
  // A smaller remainder refills the buffer so later small loads come from it; the copy can still
  // come up short at end of file.
  cursor_ = end_ = buffer_.data();
  end_ += file_.Read(end_, buffer_.size());
  std::size_t tail = std::min(count - done, static_cast<std::size_t>(end_ - cursor_));
  std::memcpy(out + done, cursor_, tail);
  cursor_ += tail;
  return done + tail;
}

void CArchive::StoreBytes(const void* source, std::size_t count) {
  if (count == 0) return;
  const auto* in = static_cast<const std::uint8_t*>(source);
  // Fits in the remaining room: a copy is enough.
  if (count <= static_cast<std::size_t>(end_ - cursor_)) {
    std::memcpy(cursor_, in, count);
    cursor_ += count;
    return;
  }
  // Otherwise the buffered bytes go out first, so the file receives them before this block.
  Flush();
  // A block at least as large as the buffer is written directly; a smaller one starts the emptied
  // buffer.
  if (count >= buffer_.size()) {
    file_.Write(in, count);
  } else {
    std::memcpy(cursor_, in, count);
    cursor_ += count;
  }
}

void CArchive::SyncToFile() {
  if (mode_ == load) {
    // The file has already been read past the buffered bytes; seeking back by their number puts it
    // at the next byte the archive would return.
    std::size_t unread = static_cast<std::size_t>(end_ - cursor_);
    if (unread) file_.Seek(-static_cast<std::int64_t>(unread), CFile::From::current);
    cursor_ = end_ = buffer_.data();
  } else {
    Flush();
  }
}

std::uint32_t CArchive::NextIndex() const {
  // The next number is the table's current size, since entry 0 is already in it.
  std::size_t count = mode_ == load ? loadTable_.size() : storeMap_.size();
  if (count > kMaxMapCount) throw CArchiveException(CArchiveException::badIndex);
  return static_cast<std::uint32_t>(count);
}

CObject* CArchive::LoadObject(const CClassRecord* requested, References references) {
  const std::uint16_t tag = Load<std::uint16_t>();
  // Example: tag 0x0005 is object 5, tag 0x8003 is class 3 (reference 0x80000003), and 0x7FFF
  // takes the whole reference from the following DWORD.
  const std::uint32_t reference =
      tag == kEscapeTag ? Load<std::uint32_t>()
                        : (static_cast<std::uint32_t>(tag & kClassTagBit) << 16) | (tag & 0x7FFFu);

  if (!(reference & kBigClassBit)) {
    // A reference to an object read before (or to no object).
    if (reference >= loadTable_.size()) throw CArchiveException(CArchiveException::badIndex);
    const Entry& entry = loadTable_[reference];
    // An entry with a record is a class and cannot stand for an object.
    if (entry.record) throw CArchiveException(CArchiveException::badIndex);
    // Reference 0 has no object and is still answered, as null, when references are refused.
    if (entry.object && references == References::refused) {
      throw CArchiveException(CArchiveException::badIndex);
    }
    if (entry.object && requested && !entry.object->IsKindOf(*requested)) {
      throw CArchiveException(CArchiveException::badClass);
    }
    return entry.object;
  }

  const CClassRecord* record = nullptr;
  if (tag == kNewClassTag) {
    const std::uint16_t schema = Load<std::uint16_t>();
    const std::uint16_t length = Load<std::uint16_t>();
    // The name must fit the stack buffer below and already be in the file.
    if (length >= kMaxClassName || !CanRead(length)) {
      throw CArchiveException(CArchiveException::badClass);
    }
    char name[kMaxClassName];
    if (LoadBytes(name, length) != length) throw CArchiveException(CArchiveException::badClass);
    record = registry_ ? registry_->FindClass(std::string_view(name, length)) : nullptr;
    if (!record) throw CArchiveException(CArchiveException::badClass);
    // The stored schema must equal the registered one; nothing converts between schemas.
    if (record->schema != schema) throw CArchiveException(CArchiveException::badSchema);
    // Called here only for its limit check, before the class entry takes the next number.
    NextIndex();
    loadTable_.push_back({record, nullptr});
  } else {
    const std::uint32_t index = reference & ~kBigClassBit;
    // Index 0 and object entries are not classes.
    if (index == 0 || index >= loadTable_.size() || !loadTable_[index].record) {
      throw CArchiveException(CArchiveException::badIndex);
    }
    record = loadTable_[index].record;
  }

  if (requested && !record->IsDerivedFrom(*requested)) {
    throw CArchiveException(CArchiveException::badClass);
  }
  // Caps the depth of recursion through Persist, so deeply nested input raises an exception rather
  // than going ever deeper.
  if (nesting_ >= kMaxNesting) throw CArchiveException(CArchiveException::badClass);
  // A record without a create function, as the abstract-class macro makes, is refused.
  if (!record->create) throw CArchiveException(CArchiveException::badClass);
  CObject* object = record->CreateObject();
  if (!object) throw CMemoryException();

  // The object takes its number before Persist runs, so objects read inside it are numbered after
  // it, as the storing side numbered them.
  const std::uint32_t index = NextIndex();
  loadTable_.push_back({nullptr, object});
  // Until Persist returns, nobody but the archive holds the object.
  ++nesting_;
  try {
    object->Persist(*this);
  } catch (...) {
    --nesting_;
    loadTable_[index].object = nullptr;
    delete object;
    throw;
  }
  --nesting_;
  return object;
}

void CArchive::StoreIndexTag(std::uint32_t index, std::uint32_t classBit) {
  // Numbers below 0x7FFF fit in the tag: 0x7FFF itself is the escape, and with the class bit it
  // would equal the new-class tag 0xFFFF. Example: class 3 is 0x8003; object 0x8000 is 0x7FFF then
  // 0x00008000.
  if (index < kEscapeTag) {
    Store(static_cast<std::uint16_t>(index | (classBit ? kClassTagBit : 0)));
  } else {
    Store(kEscapeTag);
    Store(index | classBit);
  }
}

void CArchive::StoreObject(CObject* object) {
  if (!object) {
    Store(kNullTag);
    return;
  }
  // An object stored before becomes its number alone and is not written again.
  if (auto known = storeMap_.find(object); known != storeMap_.end()) {
    StoreIndexTag(known->second, 0);
    return;
  }
  const CClassRecord& record = object->GetClassRecord();
  if (record.schema == CClassRecord::kNotArchivable) throw CNotSupportedException();
  // A class already stored is named by its number with the class bit.
  if (auto known = storeMap_.find(&record); known != storeMap_.end()) {
    StoreIndexTag(known->second, kBigClassBit);
  } else {
    // A new class is written in the form LoadObject's new-class branch reads: tag, schema, name
    // length, name.
    const std::size_t length = std::strlen(record.name);
    if (length >= kMaxClassName) throw CNotSupportedException();
    Store(kNewClassTag);
    Store(record.schema);
    Store(static_cast<std::uint16_t>(length));
    StoreBytes(record.name, length);
    // The class takes its number before the object, the order in which LoadObject appends them.
    storeMap_.emplace(&record, NextIndex());
  }
  // Registered before Persist, so a reference back to this object during Persist is stored as its
  // number.
  storeMap_.emplace(object, NextIndex());
  object->Persist(*this);
}
