#pragma once

#include <cstdint>
#include <new>
#include <string>

class CArchive;
class CObject;

// The run-time record of a class: what the archive needs to create an object by name.
struct CClassRecord {
  static constexpr std::uint16_t kNotArchivable = 0xFFFF;

  const char* name;
  std::uint16_t schema;
  CObject* (*create)();      // null when the class cannot be created by name
  const CClassRecord* base;  // null for CObject

  bool IsDerivedFrom(const CClassRecord& other) const;
  // A new default-constructed object, or null when no memory is left (or none can be made).
  CObject* CreateObject() const { return create ? create() : nullptr; }
};

// Base of every class of the song document. The virtual operations keep their order: class
// record, destructor, Persist, validity check, dump.
class CObject {
 public:
  static const CClassRecord& Class();
  virtual const CClassRecord& GetClassRecord() const;
  virtual ~CObject() = default;
  // Reads or writes the object's own fields; the archive says which way it runs.
  virtual void Persist(CArchive& archive);
  virtual void AssertValid() const {}
  // Appends a diagnostic description to `out`.
  virtual void Dump(std::string& out) const;

  bool IsKindOf(const CClassRecord& record) const { return GetClassRecord().IsDerivedFrom(record); }

 protected:
  CObject() = default;
  CObject(const CObject&) = default;
  CObject& operator=(const CObject&) = default;
};

// The create function of a class record. Classes that take their memory from a pool answer
// null from their own allocation operator; heap classes throw, which is answered the same way.
template <class T>
CObject* CreateObjectOf() {
  try {
    return new T;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// In the class body: the class record accessors.
#define DRAVIK_DECLARE_CLASS(ClassName) \
 public:                                \
  static const CClassRecord& Class();   \
  const CClassRecord& GetClassRecord() const override;

// In the source file: the class record of a class that the archive can create by name.
#define DRAVIK_IMPLEMENT_CLASS(ClassName, BaseName, schemaNumber) \
  DRAVIK_IMPLEMENT_CLASS_STORED_AS(ClassName, #ClassName, BaseName, schemaNumber)

// The same for a class whose stored name is not its name in the code: the files keep the name
// they were written with.
#define DRAVIK_IMPLEMENT_CLASS_STORED_AS(ClassName, storedName, BaseName, schemaNumber)    \
  const CClassRecord& ClassName::Class() {                                                 \
    static const CClassRecord record{storedName, schemaNumber, &CreateObjectOf<ClassName>, \
                                     &BaseName::Class()};                                  \
    return record;                                                                         \
  }                                                                                        \
  const CClassRecord& ClassName::GetClassRecord() const {                                  \
    return Class();                                                                        \
  }

// The class record of a class that is never created by name.
#define DRAVIK_IMPLEMENT_ABSTRACT_CLASS(ClassName, BaseName)                            \
  const CClassRecord& ClassName::Class() {                                              \
    static const CClassRecord record{#ClassName, CClassRecord::kNotArchivable, nullptr, \
                                     &BaseName::Class()};                               \
    return record;                                                                      \
  }                                                                                     \
  const CClassRecord& ClassName::GetClassRecord() const {                               \
    return Class();                                                                     \
  }
