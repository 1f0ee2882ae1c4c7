#include <dlfcn.h>

#include "platform/SharedLibraries.h"

namespace platform {
namespace {

// Loads the library with every symbol bound at once, as the program does, and lets it go. The
// code stays mapped (RTLD_NODELETE): libraries it pulls in (JACK's client library) keep what
// they allocated at load in their own globals, which a real unload would leave unreachable.
class DlopenLibraries final : public SharedLibraries {
 public:
  bool CanLoad(const std::string& library) override {
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) return false;
    ::dlclose(handle);
    return true;
  }
};

}  // namespace

SharedLibraries& SystemSharedLibraries() {
  static DlopenLibraries libraries;
  return libraries;
}

}  // namespace platform
