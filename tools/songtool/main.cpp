// songtool: builds, inspects and plays song files.

#include <CLI/CLI.hpp>

#include <iostream>

#include "tools/songtool/Render.h"
#include "tools/songtool/SongTool.h"

// Registers seven subcommands with their options and parses the arguments. It then runs the
// handler of the subcommand given and returns that handler's result as the exit code.
int main(int argc, char** argv) {
  CLI::App app{"songtool: builds, inspects and plays dravik song files"};
  // Exactly one subcommand must be given. CLI11 rejects the command line otherwise.
  app.require_subcommand(1);

  // The options structs and locals below are bound by reference, so CLI11 writes parsed values
  // straight into them. They must outlive the parse.
  RenderOptions render;
  CLI::App* renderCommand = app.add_subcommand(
      "render", "play a song offline and write what it sounds like as a sound file");
  // This option is positional and required, so render fails to parse without a song and an output.
  renderCommand->add_option("song", render.song, "the song file")->required();
  renderCommand
      ->add_option("-o,--output", render.output,
                   "the file to write: .wav (16-bit), .flac, .ogg or .mp3")
      ->required();
  // Options left out keep the values RenderOptions starts with.
  renderCommand->add_option("--mix", render.mix, "a mix file to play (default: the demo mix)");
  renderCommand->add_option("--events", render.events,
                            "a typed performance: MS CODE DIRECTION a line, # comments");
  renderCommand->add_option("--trace", render.trace,
                            "write every note and event handled as JSON lines");
  renderCommand->add_option("--record", render.record,
                            "record the performance and save it as a mix file");
  renderCommand->add_option("--seconds", render.seconds,
                            "how long to play (default: until the performance ends, at most as "
                            "long as the mix or the typed performance)");
  // A flag takes no value and only sets its bool to true when present.
  renderCommand->add_flag("--due-passes", render.duePasses,
                          "run an engine pass only when one is due, as the program does, "
                          "instead of every millisecond");
  renderCommand->add_flag("--tail", render.tail,
                          "after the end, let the sounds still playing play on, up to 10 s, as "
                          "Export Audio does");

  BuildOptions build;
  CLI::App* buildCommand =
      app.add_subcommand("build", "build a song file from a manifest (see MANIFEST.md)");
  buildCommand->add_option("manifest", build.manifest, "the manifest, TOML")->required();
  buildCommand->add_option("-o,--output", build.output, "the song file to write")->required();
  buildCommand->add_flag("--force", build.force,
                         "write a song that does not fit the 4 MiB song pool all the same");

  // Commands with one or two options use plain locals instead of a struct.
  std::string dumpSong;
  bool dumpJson = false;
  CLI::App* dumpCommand = app.add_subcommand("dump", "show every field of a song file");
  dumpCommand->add_option("song", dumpSong, "the song file")->required();
  dumpCommand->add_flag("--json", dumpJson, "JSON for scripts and diffs");

  std::string extractSong, extractDir;
  CLI::App* extractCommand = app.add_subcommand(
      "extract", "write a song's manifest and assets, which build the same song again");
  extractCommand->add_option("song", extractSong, "the song file")->required();
  extractCommand->add_option("dir", extractDir, "the folder to write into")->required();

  std::string checkSong;
  CLI::App* checkCommand = app.add_subcommand(
      "check", "load a song as the program does and say what the program would say");
  checkCommand->add_option("song", checkSong, "the song file")->required();

  std::string mixFile;
  CLI::App* mixCommand = app.add_subcommand(
      "mix", "open a mix file as the program does and show its events and loop length");
  mixCommand->add_option("mix", mixFile, "the mix file, a Standard MIDI File")->required();

  NewSongOptions newSong;
  CLI::App* newCommand =
      app.add_subcommand("new", "write a small song folder that builds and plays as it is");
  newCommand->add_option("folder", newSong.folder, "the folder to make (new or empty)")->required();
  newCommand->add_option("--skin", newSong.skin,
                         "where the pictures come from (default: the demo song's skin)");

  // On a parse error or --help, CLI11_PARSE returns from main with CLI11's exit code, so nothing
  // below runs.
  CLI11_PARSE(app, argc, argv);
  // A subcommand converts to true only when it was given. Each handler receives the streams for
  // its output and errors and returns the exit code.
  if (*renderCommand) return RenderSong(render, std::cout, std::cerr);
  if (*buildCommand) return BuildCommand(build, std::cout, std::cerr);
  if (*dumpCommand) return DumpCommand(dumpSong, dumpJson, std::cout, std::cerr);
  if (*extractCommand) return ExtractCommand(extractSong, extractDir, std::cout, std::cerr);
  if (*checkCommand) return CheckCommand(checkSong, std::cout, std::cerr);
  if (*mixCommand) return MixCommand(mixFile, std::cout, std::cerr);
  if (*newCommand) return NewSongCommand(newSong, std::cout, std::cerr);
  // Not reached after a successful parse, since one subcommand is required. 1 is a fallback
  // failure code.
  return 1;
}
