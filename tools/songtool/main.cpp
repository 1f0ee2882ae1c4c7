// songtool: builds, inspects and plays song files.

#include <CLI/CLI.hpp>

#include "tools/songtool/Render.h"

int main(int argc, char** argv) {
  CLI::App app{"songtool: builds, inspects and plays dravik song files"};
  app.require_subcommand(1);

  RenderOptions render;
  CLI::App* renderCommand =
      app.add_subcommand("render", "play a song offline and write what it sounds like as WAV");
  renderCommand->add_option("song", render.song, "the song file")->required();
  renderCommand->add_option("-o,--output", render.output, "the WAV file to write")->required();
  renderCommand->add_option("--mix", render.mix, "a mix file to play (default: the demo mix)");
  renderCommand->add_option("--events", render.events,
                            "a typed performance: MS CODE DIRECTION a line, # comments");
  renderCommand->add_option("--trace", render.trace,
                            "write every note and event handled as JSON lines");
  renderCommand->add_option("--seconds", render.seconds,
                            "how long to play (default: until the performance ends)");

  CLI11_PARSE(app, argc, argv);
  if (*renderCommand) return RenderSong(render);
  return 1;
}
