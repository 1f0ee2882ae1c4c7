#pragma once

#include "platform/FileOperations.h"
#include "platform/GlobalMemory.h"
#include "platform/Image.h"
#include "platform/MessageBox.h"
#include "platform/PageLockDevice.h"

namespace platform {

// The platform services that are reached from deep inside the document: its objects are
// created by class name while a file is read, and the two memory pools exist for the whole
// run, so none of them can be handed references. The shell installs the real services;
// tests install fakes with ScopedServices. Everything else is passed by reference.
struct Services {
  MessageBoxes* boxes = nullptr;
  PageLockDevice* pageLock = nullptr;
  GlobalMemory* memory = nullptr;
  Images* images = nullptr;
  FileOperations* files = nullptr;  // writing files (saving mixes)
};

// Main thread only.
const Services& services();

// Replaces the installed services for its lifetime; a null member keeps the current one.
class ScopedServices {
 public:
  explicit ScopedServices(const Services& replacement);
  ~ScopedServices();
  ScopedServices(const ScopedServices&) = delete;
  ScopedServices& operator=(const ScopedServices&) = delete;

 private:
  Services saved_;
};

// Shows a box through the installed services.
BoxAnswer ShowBox(std::string_view text, std::string_view caption,
                  BoxButtons buttons = BoxButtons::Ok, const Window* owner = nullptr);

}  // namespace platform
