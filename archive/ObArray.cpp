#include "archive/ObArray.h"

#include "archive/Archive.h"

DRAVIK_IMPLEMENT_CLASS(CObArray, CObject, 0)

void CObArray::Persist(CArchive& archive) {
  PersistElements(archive, nullptr);
}

void CObArray::PersistElements(CArchive& archive, const CClassRecord* elementClass,
                               CArchive::References references) {
  if (archive.IsStoring()) {
    archive.StoreCount(static_cast<std::uint32_t>(elements_.size()));
    for (CObject* element : elements_) archive.StoreObject(element);
    return;
  }
  const std::uint32_t count = archive.LoadCount();
  // Every element takes at least its two-byte tag: a larger count cannot be in the file.
  if (count > archive.RemainingBytes() / 2) {
    throw CArchiveException(CArchiveException::endOfFile);
  }
  elements_.assign(count, nullptr);
  for (CObject*& element : elements_) element = archive.LoadObject(elementClass, references);
}
