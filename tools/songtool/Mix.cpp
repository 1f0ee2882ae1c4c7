// `songtool mix`: the events of a mix file as the program opens it.

#include <cstdio>
#include <memory>

#include "mix/MixFile.h"
#include "song/Song.h"
#include "tools/songtool/SongTool.h"
#include "tools/songtool/ToolPool.h"

namespace {

// A song of no tracks and the mix needs far less.
constexpr std::uint32_t kPoolSize = 4 << 20;

}  // namespace

int MixCommand(const std::string& mix, std::ostream& out, std::ostream& err) {
  try {
    ToolPool pool(kPoolSize);
    std::unique_ptr<CSong> song(new CSong);
    if (!song) throw ToolError("the song pool has no room for a song");
    // The program's own open command on an empty song, with its messages.
    const MixOpen result = OpenMixFile(song->mix, mix);
    if (result != MixOpen::ok) {
      const MixMessage message = MixOpenMessage(result, mix);
      err << mix << ": the program would show \"" << message.text << "\" (" << message.caption
          << ")\n";
      return 1;
    }
    CTrack& track = *song->mix.Track();
    CMemMidiFile& events = track.midiData;
    std::string lines;
    std::size_t count = 0;
    std::uint32_t time;
    std::uint8_t bytes[3];
    if (events.BeginRead() == CMemMidiFile::kOk) {
      while (events.ReadEvent(time, bytes) == CMemMidiFile::kOk) {
        char line[48];
        std::snprintf(line, sizeof line, "%10u  %02X %02X %02X\n", time, bytes[0], bytes[1],
                      bytes[2]);
        lines += line;
        ++count;
      }
    }
    out << mix << ": format " << events.GetFormat() << ", " << events.GetNtrks()
        << " track(s), division " << events.GetPpq() << "; " << count << " events; ";
    if (track.loops) {
      out << "loops every " << track.loopLength << " ticks\n";
    } else {
      out << "does not loop (shorter than a bar)\n";
    }
    out << lines;
    return 0;
  } catch (const ToolError& e) {
    err << "songtool mix: " << e.what() << "\n";
    return 1;
  }
}
