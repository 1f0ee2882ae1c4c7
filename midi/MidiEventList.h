#pragma once

#include "archive/ObArray.h"

// An ordered array of CMidiEvent references, kept in the order of insertion.
class CMidiEventList : public CObArray {
  DRAVIK_DECLARE_CLASS(CMidiEventList)

 public:
  // The dump of each event in order.
  void Dump(std::string& out) const override;
};
