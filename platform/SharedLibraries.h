#pragma once

#include <string>

namespace platform {

// Whether a shared library can be loaded into a process, with everything it needs.
class SharedLibraries {
 public:
  virtual ~SharedLibraries() = default;
  // `library` is a path (with a '/') or a name looked up by the dynamic loader's search.
  virtual bool CanLoad(const std::string& library) = 0;
};

SharedLibraries& SystemSharedLibraries();

}  // namespace platform
