// dravik: the loop remixer. Without an argument it plays the demo song "dravik.sng" with the
// pictures of "drivers/" from the current directory; `dravik SONG.sng` plays that song.
// `--midi-port NAME` (or DRAVIK_MIDI_PORT) chooses the MIDI controller's port; `--audio jack|sdl`
// (or DRAVIK_AUDIO) the sound output, which is JACK when a server runs, else SDL; `--link` joins
// the shared session of players; `--midi-clock` (or `--midi-clock-port NAME`) sends MIDI clock;
// DRAVIK_TRACE=FILE writes the song's events to FILE.

#include <SDL.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "audio/SosLibrary.h"
#include "platform/ConfigDirectories.h"
#include "platform/Services.h"
#include "platform/sdl/SdlWindow.h"
#include "shell/Shell.h"

namespace {

// The start-up pictures that came with the program: "drivers/" beside it once installed, or
// the build's "run/drivers/" beside its "bin/".
std::filesystem::path InstalledDrivers() {
  namespace fs = std::filesystem;
  fs::path base;
  if (char* path = SDL_GetBasePath()) {
    base = path;
    SDL_free(path);
  }
  std::error_code error;
  if (fs::is_directory(base / "drivers", error)) return base / "drivers";
  return base / ".." / "run" / "drivers";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"dravik: an interactive loop remixer"};
  std::string song;
  app.add_option("song", song,
                 "a song file to play; its pictures come from the drivers folder beside it, or "
                 "the program's own (default: dravik.sng in the current folder)");
  MidiSettings midi;
  app.add_option("--midi-port", midi.port,
                 "the MIDI input port to play from: the first whose name contains NAME "
                 "(default: the first input port)")
      ->option_text("NAME")
      ->envname("DRAVIK_MIDI_PORT");
  std::string audio = "auto";
  app.add_option("--audio", audio,
                 "the sound output: jack or sdl (default: jack when a JACK server runs, else sdl)")
      ->option_text("OUTPUT")
      ->envname("DRAVIK_AUDIO")
      ->check(CLI::IsMember({"auto", "jack", "sdl"}));
  bool link = false;
  app.add_flag("--link", link,
               "join the shared session of players on the local network (Ableton Link) at "
               "start; the H key joins and leaves");
  bool midiClock = false;
  app.add_flag("--midi-clock", midiClock,
               "send MIDI clock (24 a beat, start, stop, song position) through a virtual port "
               "named \"dravik clock\"");
  std::string midiClockPort;
  app.add_option("--midi-clock-port", midiClockPort,
                 "send MIDI clock through the output port whose name contains NAME instead")
      ->option_text("NAME");
  CLI11_PARSE(app, argc, argv);
  ProgramSoundLibrary().ChooseOutput(audio == "jack"  ? SOS_OUTPUT_JACK
                                     : audio == "sdl" ? SOS_OUTPUT_SDL
                                                      : SOS_OUTPUT_AUTO);
  midi.userMapping = UserMidiMappingPath(platform::SystemConfigDirectories());

  platform::SdlMessageBoxes boxes;
  platform::ScopedServices services{{&boxes, nullptr, nullptr, nullptr}};
  std::unique_ptr<Host> host = MakeSdlHost();
  int exitCode = 1;
  {
    Shell shell(*host, song.empty() ? ProgramFiles{} : FilesForSong(song, InstalledDrivers()),
                midi);
    // For checks of the whole program: its song events as JSON lines.
    if (const char* trace = std::getenv("DRAVIK_TRACE")) shell.eventTrace = trace;
    shell.joinSession = link;
    shell.midiClock = midiClock;
    shell.midiClockPort = midiClockPort;
    if (shell.StartUp()) exitCode = shell.Run();
  }
  // A sound device that stopped calling back was left open by the sound library: quitting SDL's
  // audio would wait for its thread for ever.
  if (SDL_WasInit(SDL_INIT_AUDIO) != 0) {
    SDL_QuitSubSystem(SDL_WasInit(0) & ~SDL_INIT_AUDIO);
  } else {
    SDL_Quit();
  }
  return exitCode;
}
