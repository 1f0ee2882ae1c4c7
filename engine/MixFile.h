#pragma once

#include <string_view>

class CSong;

enum class MixOpen { ok, cannotOpen, tooManyTracks, unreadable };

// Opens a Standard MIDI File of at most one track as the song's mix. Before the file is known
// to be usable the song's mix is untouched; from then on the old mix is gone (deleted unless
// the song does not own it) and, when the track cannot be read, the song has no mix. A mix
// shorter than a bar does not loop.
MixOpen OpenMixFile(CSong& song, std::string_view path);
