// dravik: the loop remixer. It starts with its demo song "dravik.sng" in the current directory.

#include <SDL.h>

#include "platform/Services.h"
#include "platform/sdl/SdlWindow.h"
#include "shell/Shell.h"

int main(int, char**) {
  platform::SdlMessageBoxes boxes;
  platform::ScopedServices services{{&boxes, nullptr, nullptr, nullptr}};
  std::unique_ptr<Host> host = MakeSdlHost();
  int exitCode = 0;
  {
    Shell shell(*host);
    if (shell.StartUp()) exitCode = shell.Run();
  }
  SDL_Quit();
  return exitCode;
}
