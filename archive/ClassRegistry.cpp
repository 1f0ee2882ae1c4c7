/*
 * Looks up class records by exact stored name.
 */
#include "archive/ClassRegistry.h"

const CClassRecord* ClassRegistry::FindClass(std::string_view name) const {
  for (const CClassRecord* record : records_) {
    if (name == record->name) return record;
  }
  return nullptr;
}
