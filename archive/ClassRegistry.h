#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

#include "archive/Object.h"

// The classes an archive can create by name. Filled before the first load, read-only after.
class ClassRegistry {
 public:
  ClassRegistry() = default;
  ClassRegistry(std::initializer_list<const CClassRecord*> records) : records_(records) {}

  void Add(const CClassRecord& record) { records_.push_back(&record); }
  // The record whose name is exactly `name` (case counts), or null.
  const CClassRecord* FindClass(std::string_view name) const;

 private:
  std::vector<const CClassRecord*> records_;
};
