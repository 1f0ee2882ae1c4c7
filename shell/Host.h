#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Clock.h"
#include "platform/ConfigDirectories.h"
#include "platform/Dialog.h"
#include "platform/MidiInput.h"
#include "platform/Window.h"

// The outside world as the shell meets it at start-up: the window system, the sound device,
// the machine's memory, the clock and the MIDI input. SdlHost is the real one; tests bring their
// own.
// The main window's title, and the caption of the boxes that say it could not be made.
inline constexpr const char* kWindowCaption = "DRAVIK";

class Host {
 public:
  virtual ~Host() = default;
  // Prepares the window system; false when it cannot be had.
  virtual bool RegisterWindowClass() = 0;
  // The program's window, black, or null.
  virtual std::unique_ptr<platform::Window> CreateMainWindow() = 0;
  // The sound-card check: 1 when valid; `text` says what was found.
  virtual int ValidateSoundCard(std::string& text) = 0;
  // Installed memory above the first megabyte, in kilobytes.
  virtual std::uint64_t ExtendedMemoryKb() = 0;
  virtual platform::Clock& Clock() = 0;
  // The layer that shows dialogs over `window`; null when it cannot be had.
  virtual std::unique_ptr<platform::DialogLayer> CreateDialogLayer(platform::Window& window) = 0;
  // The MIDI input, not yet open; null when the machine has no MIDI system.
  virtual std::unique_ptr<platform::MidiInput> CreateMidiInput() = 0;
  // The user's folders: where the mix dialogs start.
  virtual platform::ConfigDirectories& Config() = 0;
};

// The real host over SDL.
std::unique_ptr<Host> MakeSdlHost();
