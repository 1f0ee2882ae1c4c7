// Shows the Export Audio command's dialogs over the program's loading picture, for screenshots
// (scripts/export-screenshots): "save" shows the save dialog; "progress" the progress dialog of
// an export that takes its time. The dialogs run with the program's window and dialog layer;
// the export's render is a stand-in that writes silence into a file of the temporary folder.

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "document/Graphic.h"
#include "memory/Pools.h"
#include "mix/ExportProgressDialog.h"
#include "mix/MixCommands.h"
#include "platform/ConfigDirectories.h"
#include "platform/sdl/SdlDialogs.h"
#include "platform/sdl/SdlWindow.h"
#include "song/Song.h"

namespace {

// A minute of silence, rendered at about 25 seconds of sound a second.
bool SlowSilence(ExportOutput& output, std::string&) {
  if (!output.Start(44100, 2)) return false;
  const std::vector<std::int16_t> block(441 * 2);
  for (int b = 0; b < 6000; ++b) {
    if (!output.Write(block.data(), 441, (b + 1) / 6000.0)) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(400));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "save";
  auto window = platform::SdlWindow::Create("Dravik95 Demo Version 2.10");
  if (!window) return 1;
  CGraphicRaw picture;
  if (argc > 2 && picture.LoadFromFile(argv[2]) == CGraphicRaw::kOk) {
    picture.DrawCentred(window->Surface());
  } else {
    window->Surface().Fill(0x203040);
  }
  window->PresentNow();
  platform::SdlDialogs dialogs(*window);
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "export-show.wav";
  if (what == "progress") {
    AudioExport job(SlowSilence, file.string(), AudioFormat::wav16);
    ExportProgressDialog progress(job, "my take.wav");
    dialogs.RunModal(progress);
  } else {
    if (songPool.ReserveMemoryPool(64 * 1024) != 1) return 1;
    {
      std::unique_ptr<CSong> song(new CSong);
      MixFolders folders(platform::SystemConfigDirectories());
      MixCommands(*song, dialogs, window.get(), folders).ExportAudio(SlowSilence);
    }
    songPool.ReleaseMemoryPool();
  }
  std::filesystem::remove(file);
  return 0;
}
