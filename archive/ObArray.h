#pragma once

#include <cstddef>
#include <vector>

#include "archive/Archive.h"
#include "archive/Object.h"

// An array of object pointers. It does not own its elements: whoever holds the array
// deletes them.
class CObArray : public CObject {
  DRAVIK_DECLARE_CLASS(CObArray)

 public:
  std::size_t GetSize() const { return elements_.size(); }
  CObject* GetAt(std::size_t index) const { return elements_[index]; }
  void SetAt(std::size_t index, CObject* object) { elements_[index] = object; }
  void SetSize(std::size_t size) { elements_.resize(size, nullptr); }
  std::size_t Add(CObject* object) {
    elements_.push_back(object);
    return elements_.size() - 1;
  }
  void RemoveAll() { elements_.clear(); }

  // A count, then each element behind its object tag.
  void Persist(CArchive& archive) override;
  // The same, with every element read required to be of `elementClass` or derived from it.
  // An array whose holder deletes its elements refuses references to objects read before:
  // each element is then a new object or none.
  void PersistElements(CArchive& archive, const CClassRecord* elementClass,
                       CArchive::References references = CArchive::References::allowed);

 private:
  std::vector<CObject*> elements_;
};
