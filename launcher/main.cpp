// install: the launcher. Run from the folder that holds the installer and "data", it checks
// that the audio library is there, then starts the installer when the product is not
// installed, or else warns about other running programs and starts dravik in "data".

#include <SDL.h>

#include "launcher/Launcher.h"
#include "platform/sdl/SdlWindow.h"

int main(int, char**) {
  platform::SdlMessageBoxes boxes;
  Launcher launcher({boxes, platform::SystemFileSystem(), platform::SystemConfigDirectories(),
                     platform::SystemSharedLibraries(), platform::SystemProcesses()},
                    DRAVIK_AUDIO_HELP_ADDRESS);
  launcher.Run();
  SDL_Quit();
  return 0;
}
