/*
 * Holds one process-wide Services record, made on first use with console boxes, memory images and
 * the system devices. ScopedServices overwrites members of it in place.
 */
#include "platform/Services.h"

#include <cstdlib>

namespace platform {
namespace {

// Never destroyed: the pools are released during static destruction and may still show a box.
Services& installed() {
  static Services* current =
      new Services{new ConsoleMessageBoxes, &SystemPageLockDevice(), &SystemGlobalMemory(),
                   new MemoryImages, &SystemFileOperations()};
  return *current;
}

}  // namespace

const Services& services() {
  return installed();
}

// The whole record is saved before any member changes, so the destructor puts back every member;
// nested scopes therefore have to end in reverse order.
ScopedServices::ScopedServices(const Services& replacement) : saved_(installed()) {
  Services& current = installed();
  if (replacement.boxes) current.boxes = replacement.boxes;
  if (replacement.pageLock) current.pageLock = replacement.pageLock;
  if (replacement.memory) current.memory = replacement.memory;
  if (replacement.images) current.images = replacement.images;
  if (replacement.files) current.files = replacement.files;
}

ScopedServices::~ScopedServices() {
  installed() = saved_;
}

BoxAnswer ShowBox(std::string_view text, std::string_view caption, BoxButtons buttons,
                  const Window* owner) {
  return services().boxes->Show(owner, text, caption, buttons);
}

}  // namespace platform
