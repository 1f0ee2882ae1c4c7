#include "fuzz/ArchiveTarget.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "archive/Archive.h"
#include "archive/ClassRegistry.h"
#include "archive/MemFile.h"
#include "archive/ObArray.h"
#include "fuzz/FuzzSupport.h"

namespace {

// Every object the archive creates is listed here until the run deletes what is left: objects
// refer to each other freely (references to objects read before), so none owns another. The
// archive itself deletes an object whose fields fail to read.
std::set<CObject*>& Live() {
  static std::set<CObject*> live;
  return live;
}

class FuzzObject : public CObject {
 public:
  FuzzObject() { Live().insert(this); }
  ~FuzzObject() override { Live().erase(this); }
};

// A leaf of primitives: BYTE, WORD, DWORD, float.
class CFuzzLeaf : public FuzzObject {
  DRAVIK_DECLARE_CLASS(CFuzzLeaf)

 public:
  void Persist(CArchive& archive) override {
    Transfer(archive, byte);
    Transfer(archive, word);
    Transfer(archive, dword);
    Transfer(archive, real);
  }
  std::uint8_t byte = 0;
  std::uint16_t word = 0;
  std::uint32_t dword = 0;
  float real = 0;
};

// A block of bytes behind its length, moved with LoadBytes or as a direct block; a length
// beyond the rest of the file is refused before anything is allocated, as the readers do.
class CFuzzBlob : public FuzzObject {
  DRAVIK_DECLARE_CLASS(CFuzzBlob)

 public:
  void Persist(CArchive& archive) override {
    Transfer(archive, direct);
    std::uint32_t length = static_cast<std::uint32_t>(bytes.size());
    Transfer(archive, length);
    if (archive.IsStoring()) {
      if (direct) {
        archive.SyncToFile();
        archive.GetFile().Write(bytes.data(), bytes.size());
      } else {
        archive.StoreBytes(bytes.data(), bytes.size());
      }
      return;
    }
    if (length > archive.RemainingBytes()) throw CArchiveException(CArchiveException::endOfFile);
    bytes.resize(length);
    std::size_t read;
    if (direct) {
      archive.SyncToFile();
      read = archive.GetFile().Read(bytes.data(), length);
    } else {
      read = archive.LoadBytes(bytes.data(), length);
    }
    fuzz::Require(read == length, "a block within the file reads whole");
  }
  std::uint8_t direct = 0;
  std::vector<std::uint8_t> bytes;
};

// A node: flags, a text, a count and an object array whose elements may be of a requested
// class and may or may not refer to objects read before.
class CFuzzNode : public FuzzObject {
  DRAVIK_DECLARE_CLASS(CFuzzNode)

 public:
  void Persist(CArchive& archive) override {
    Transfer(archive, flags);
    if (flags & 1) {
      if (archive.IsStoring()) {
        archive.StoreText(name);
      } else {
        archive.LoadText(name);
      }
    }
    if (archive.IsStoring()) {
      archive.StoreCount(count);
    } else {
      count = archive.LoadCount();
    }
    const CClassRecord* requested[] = {nullptr, &CFuzzNode::Class(), &CFuzzLeaf::Class(),
                                       &CObject::Class()};
    const auto references =
        flags & 8 ? CArchive::References::refused : CArchive::References::allowed;
    children.PersistElements(archive, requested[(flags >> 1) & 3], references);
    if (archive.IsLoading() && (flags & 8)) {
      // Refused references: every element is a new object or none, never one read before.
      std::set<CObject*> seen;
      for (std::size_t i = 0; i < children.GetSize(); ++i) {
        CObject* child = children.GetAt(i);
        fuzz::Require(!child || seen.insert(child).second, "a refused reference never loads");
      }
    }
  }
  std::uint8_t flags = 0;
  std::string name;
  std::uint32_t count = 0;
  CObArray children;
};

DRAVIK_IMPLEMENT_CLASS(CFuzzLeaf, CObject, 3)
DRAVIK_IMPLEMENT_CLASS(CFuzzBlob, CObject, 2)
DRAVIK_IMPLEMENT_CLASS(CFuzzNode, CObject, 1)

const ClassRegistry& Classes() {
  static const ClassRegistry registry{&CFuzzLeaf::Class(), &CFuzzBlob::Class(),
                                      &CFuzzNode::Class()};
  return registry;
}

constexpr int kMaxObjects = 4096;

std::size_t BufferSize(std::uint8_t choice) {
  return 16 + choice % 48;
}

// The objects at the top of the stream, read until its end.
std::vector<CObject*> Load(std::vector<std::uint8_t>& bytes, std::size_t bufferSize) {
  CMemFile file;
  file.AttachFixed(bytes.data(), bytes.size(), bytes.size());
  CArchive archive(file, CArchive::load, bufferSize, &Classes());
  std::vector<CObject*> top;
  try {
    while (archive.RemainingBytes() > 0 && top.size() < kMaxObjects) {
      top.push_back(archive.LoadObject());
    }
  } catch (const CArchiveException&) {
    // The objects read so far stay; the one being read when the error came is gone.
  }
  return top;
}

std::vector<std::uint8_t> Store(const std::vector<CObject*>& top, std::size_t bufferSize) {
  CMemFile file;
  CArchive archive(file, CArchive::store, bufferSize, &Classes());
  for (CObject* object : top) archive.StoreObject(object);
  archive.Close();
  return std::vector<std::uint8_t>(file.Data(), file.Data() + file.Size());
}

// A description of the objects reachable from `top`, each object described once and referred
// to by its number afterwards, as the archive refers to it.
void Describe(CObject* object, std::vector<CObject*>& seen, std::string& out) {
  if (!object) {
    out += "none;";
    return;
  }
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i] == object) {
      out += "ref " + std::to_string(i) + ";";
      return;
    }
  }
  seen.push_back(object);
  if (auto* leaf = dynamic_cast<CFuzzLeaf*>(object)) {
    std::uint32_t bits;
    std::memcpy(&bits, &leaf->real, sizeof bits);
    out += "leaf " + std::to_string(leaf->byte) + " " + std::to_string(leaf->word) + " " +
           std::to_string(leaf->dword) + " " + std::to_string(bits) + ";";
  } else if (auto* blob = dynamic_cast<CFuzzBlob*>(object)) {
    out += "blob " + std::to_string(blob->direct) + " " +
           std::string(blob->bytes.begin(), blob->bytes.end()) + ";";
  } else if (auto* node = dynamic_cast<CFuzzNode*>(object)) {
    out += "node " + std::to_string(node->flags) + " " + node->name + " " +
           std::to_string(node->count) + " [";
    for (std::size_t i = 0; i < node->children.GetSize(); ++i) {
      Describe(node->children.GetAt(i), seen, out);
    }
    out += "];";
  }
}

std::string Describe(const std::vector<CObject*>& top) {
  std::vector<CObject*> seen;
  std::string out;
  for (CObject* object : top) Describe(object, seen, out);
  return out;
}

void DeleteAll() {
  while (!Live().empty()) delete *Live().begin();
}

}  // namespace

int FuzzArchive(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t bufferSize = BufferSize(data[0]);
  std::vector<std::uint8_t> bytes(data + 1, data + size);

  const std::vector<CObject*> first = Load(bytes, bufferSize);
  const int objects = static_cast<int>(first.size());
  std::vector<std::uint8_t> stored = Store(first, bufferSize);
  const std::string description = Describe(first);
  DeleteAll();

  const std::vector<CObject*> again = Load(stored, bufferSize);
  fuzz::Require(again.size() == first.size(), "stored objects load again, all of them");
  fuzz::Require(Describe(again) == description, "stored objects load again as they were");
  fuzz::Require(Store(again, bufferSize) == stored, "loaded objects store to the same bytes");
  DeleteAll();
  return objects;
}
