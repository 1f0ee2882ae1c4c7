#pragma once

#include <set>
#include <string>

#include "platform/SharedLibraries.h"

namespace platform {

// Loads exactly the libraries named in `loadable` (paths or names, as asked).
class FakeSharedLibraries final : public SharedLibraries {
 public:
  bool CanLoad(const std::string& library) override { return loadable.count(library) > 0; }

  std::set<std::string> loadable;
};

}  // namespace platform
