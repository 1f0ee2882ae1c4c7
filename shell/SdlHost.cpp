/*
 * Supplies the SDL platform's window, dialogs, sound-card check, memory size, clock, MIDI input
 * and configuration directories to the shell through the Host interface, made by MakeSdlHost.
 */
#include <SDL.h>

#include "audio/SosLibrary.h"
#include "audio/SoundCard.h"
#include "platform/sdl/SdlDialogs.h"
#include "platform/sdl/SdlWindow.h"
#include "shell/Host.h"

namespace {

class SdlHost final : public Host {
 public:
  bool RegisterWindowClass() override { return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0; }
  std::unique_ptr<platform::Window> CreateMainWindow() override {
    return platform::SdlWindow::Create(kWindowCaption);
  }
  // The check of the output the sound library will play through.
  int ValidateSoundCard(std::string& text) override {
    return ::ValidateSoundCard(text, OutputAudioProbe(ProgramSoundLibrary().ChosenOutput()));
  }
  std::uint64_t ExtendedMemoryKb() override {
    const int megabytes = SDL_GetSystemRAM();
    // SDL reports megabytes, and the first one is excluded: 16 MB gives 15 × 1024 = 15360 KB, and
    // 1 MB or less gives 0.
    return megabytes > 1 ? static_cast<std::uint64_t>(megabytes - 1) * 1024 : 0;
  }
  // The sound library's clock: sounds are placed on the performance's own time line.
  platform::Clock& Clock() override { return platform::SystemClock(); }
  std::unique_ptr<platform::DialogLayer> CreateDialogLayer(platform::Window& window) override {
    // The dialogs draw on an SDL window only; for any other window the result is null.
    auto* sdl = dynamic_cast<platform::SdlWindow*>(&window);
    if (!sdl) return nullptr;
    return std::make_unique<platform::SdlDialogs>(*sdl);
  }
  std::unique_ptr<platform::MidiInput> CreateMidiInput() override {
    return platform::MakeRtMidiInput();
  }
  platform::ConfigDirectories& Config() override { return platform::SystemConfigDirectories(); }
};

}  // namespace

std::unique_ptr<Host> MakeSdlHost() {
  return std::make_unique<SdlHost>();
}
