/*
 * Gives each archive cause a fixed message; a value outside the enumeration gets a generic one.
 */
#include "archive/Exceptions.h"

const char* CArchiveException::what() const noexcept {
  switch (cause_) {
    case genericException:
      return "archive: unusable object";
    case endOfFile:
      return "archive: end of file";
    case badIndex:
      return "archive: bad object or class index";
    case badClass:
      return "archive: bad class";
    case badSchema:
      return "archive: bad schema";
  }
  return "archive error";
}
