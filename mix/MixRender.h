#pragma once

#include "engine/ProgramKeys.h"
#include "engine/SongView.h"
#include "mix/AudioExport.h"
#include "platform/Clock.h"

class CSong;

// The song's mix played offline for an export, as the program would play it: the performance
// from its start with the mix playing back, through the mix's length or its stop, then the
// sounds still playing to their end (OfflineRun::kLongestTailMs at most), where the program
// itself would cut them at the stop. It renders through the song's OfflineRun
// on the export's worker thread; the song is the run's while it goes and is attached to the
// program's `clock`, `view` and `keys` again after it, stopped and with its mix as before.
// The caller keeps the program from playing, changing or loading a song while it runs.
ExportRender MixRender(CSong& song, platform::Clock& clock, SongView& view, ProgramKeys& keys);
