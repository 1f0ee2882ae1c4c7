/*
 * Base behaviour of document objects: the CObject record, which can be neither archived nor
 * created, and the walk up base records behind IsKindOf.
 */
#include "archive/Object.h"

bool CClassRecord::IsDerivedFrom(const CClassRecord& other) const {
  // A record counts as derived from itself; CObject's null base ends the walk.
  for (const CClassRecord* record = this; record; record = record->base) {
    if (record == &other) return true;
  }
  return false;
}

const CClassRecord& CObject::Class() {
  static const CClassRecord record{"CObject", CClassRecord::kNotArchivable, nullptr, nullptr};
  return record;
}

const CClassRecord& CObject::GetClassRecord() const {
  return Class();
}

void CObject::Persist(CArchive&) {}

void CObject::Dump(std::string& out) const {
  out += "a ";
  out += GetClassRecord().name;
  out += '\n';
}
