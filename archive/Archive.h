#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/ClassRegistry.h"
#include "archive/Exceptions.h"
#include "archive/File.h"

// The widths a stream holds: BYTE, WORD, DWORD (signed or not) and float.
template <class T>
concept ArchivePrimitive = std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::int8_t> ||
    std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::int16_t> ||
    std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::int32_t> || std::is_same_v<T, float>;

// The little-endian object stream of song files, read or written through a buffer over an
// open file. Loading never reads outside its buffer and never allocates for a length before
// the bytes are known to be in the file; every short read raises CArchiveException.
class CArchive {
 public:
  enum Mode { load, store };
  static constexpr std::size_t kDefaultBufferSize = 4096;
  static constexpr std::uint32_t kMaxMapCount = 0x3FFFFFFD;

  // `registry` names the classes LoadObject may create; it must outlive the archive.
  CArchive(CFile& file, Mode mode, std::size_t bufferSize = kDefaultBufferSize,
           const ClassRegistry* registry = nullptr);
  // A storing archive writes out what is still buffered; call Close to see its errors.
  ~CArchive();
  CArchive(const CArchive&) = delete;
  CArchive& operator=(const CArchive&) = delete;

  bool IsLoading() const { return mode_ == load; }
  bool IsStoring() const { return mode_ == store; }
  CFile& GetFile() { return file_; }
  // Storing: writes out the buffer. The archive is not used afterwards.
  void Close();

  // Primitives: BYTE, WORD, DWORD, float, little-endian.
  template <ArchivePrimitive T>
  T Load() {
    if (static_cast<std::size_t>(end_ - cursor_) < sizeof(T)) Fill(sizeof(T));
    T value;
    std::memcpy(&value, cursor_, sizeof(T));
    cursor_ += sizeof(T);
    return FromLittleEndian(value);
  }
  template <ArchivePrimitive T>
  void Store(T value) {
    if (static_cast<std::size_t>(end_ - cursor_) < sizeof(T)) Flush();
    value = FromLittleEndian(value);
    std::memcpy(cursor_, &value, sizeof(T));
    cursor_ += sizeof(T);
  }

  // Counts below 0xFFFF are a WORD; larger ones the WORD 0xFFFF and a DWORD.
  std::uint32_t LoadCount();
  void StoreCount(std::uint32_t count);

  // Length-prefixed texts; 16-bit texts are read and converted to 8-bit (Latin-1, '?' for
  // characters beyond it).
  void LoadText(std::string& text);
  void StoreText(std::string_view text);

  // Returns the bytes read; short only at the end of the file.
  std::size_t LoadBytes(void* destination, std::size_t count);
  void StoreBytes(const void* source, std::size_t count);

  // Puts the file at the archive's logical position and empties the buffer, so the caller
  // can move a large block with the file's own Read or Write.
  void SyncToFile();

  // Loading: the bytes that can still be read, buffered or in the file.
  std::uint64_t RemainingBytes() const;

  // Whether LoadObject may answer an object read before. A caller that takes ownership of
  // what it reads refuses them, so that no object ends up owned twice.
  enum class References { allowed, refused };

  // An object behind its tag, created by class name; null for "no object". With `requested`
  // the object must be of that class or derived from it. A refused reference to an object
  // read before raises bad index.
  CObject* LoadObject(const CClassRecord* requested = nullptr,
                      References references = References::allowed);
  void StoreObject(CObject* object);

 private:
  template <class T>
  static T FromLittleEndian(T value) {
    if constexpr (std::endian::native == std::endian::little || sizeof(T) == 1) {
      return value;
    } else {
      unsigned char bytes[sizeof(T)];
      std::memcpy(bytes, &value, sizeof(T));
      for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
      std::memcpy(&value, bytes, sizeof(T));
      return value;
    }
  }

  // Loading: whether `count` more bytes can be read; asks the file only when the buffer
  // does not hold them.
  bool CanRead(std::uint64_t count) const {
    return count <= static_cast<std::uint64_t>(end_ - cursor_) || count <= RemainingBytes();
  }
  // Loading: makes at least `needed` bytes available or raises end of file.
  void Fill(std::size_t needed);
  // Storing: writes the buffer out and empties it.
  void Flush();
  std::uint32_t LoadTextLength(bool& wide);
  std::uint32_t NextIndex() const;
  void StoreIndexTag(std::uint32_t index, std::uint32_t classBit);

  struct Entry {
    const CClassRecord* record;  // set for a class entry
    CObject* object;             // set for an object entry; both null for entry 0
  };

  CFile& file_;
  const Mode mode_;
  const ClassRegistry* registry_;
  std::vector<std::uint8_t> buffer_;
  std::uint8_t* cursor_;
  std::uint8_t* end_;  // loading: end of the valid bytes; storing: end of the buffer
  std::vector<Entry> loadTable_;
  std::unordered_map<const void*, std::uint32_t> storeMap_;
  int nesting_ = 0;
  bool closed_ = false;
};

template <ArchivePrimitive T>
CArchive& operator<<(CArchive& archive, T value) {
  archive.Store(value);
  return archive;
}

template <ArchivePrimitive T>
CArchive& operator>>(CArchive& archive, T& value) {
  value = archive.Load<T>();
  return archive;
}

// One field in the direction the archive runs: the same width in the stream as in memory.
template <ArchivePrimitive T>
void Transfer(CArchive& archive, T& field) {
  if (archive.IsStoring()) {
    archive << field;
  } else {
    archive >> field;
  }
}

// A field held wider in memory than in the stream: written from its low bits, read back
// zero-extended.
template <ArchivePrimitive Stream, class Held>
void TransferAs(CArchive& archive, Held& field) {
  if (archive.IsStoring()) {
    archive << static_cast<Stream>(field);
  } else {
    field = static_cast<Held>(archive.Load<Stream>());
  }
}
