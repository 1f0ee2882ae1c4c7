#include <SDL.h>

#include "audio/SoundCard.h"
#include "platform/sdl/SdlDialogs.h"
#include "platform/sdl/SdlWindow.h"
#include "shell/Host.h"

namespace {

// SDL's millisecond tick counter.
class SdlClock final : public platform::Clock {
 public:
  std::uint32_t Milliseconds() override { return SDL_GetTicks(); }
};

class SdlHost final : public Host {
 public:
  bool RegisterWindowClass() override { return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0; }
  std::unique_ptr<platform::Window> CreateMainWindow() override {
    return platform::SdlWindow::Create("DRAVIK");
  }
  int ValidateSoundCard(std::string& text) override { return ::ValidateSoundCard(text); }
  std::uint64_t ExtendedMemoryKb() override {
    const int megabytes = SDL_GetSystemRAM();
    return megabytes > 1 ? static_cast<std::uint64_t>(megabytes - 1) * 1024 : 0;
  }
  platform::Clock& Clock() override { return clock_; }
  std::unique_ptr<platform::DialogLayer> CreateDialogLayer(platform::Window& window) override {
    auto* sdl = dynamic_cast<platform::SdlWindow*>(&window);
    if (!sdl) return nullptr;
    return std::make_unique<platform::SdlDialogs>(*sdl);
  }

 private:
  SdlClock clock_;
};

}  // namespace

std::unique_ptr<Host> MakeSdlHost() {
  return std::make_unique<SdlHost>();
}
