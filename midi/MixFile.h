#pragma once

#include <string>
#include <string_view>

class CSong;

enum class MixOpen { ok, cannotOpen, tooManyTracks, unreadable };

// Opens a Standard MIDI File of at most one track as the song's mix. Before the file is known
// to be usable the song's mix is untouched; from then on the old mix is gone (deleted unless
// the song does not own it) and, when the track cannot be read, the song has no mix and no mix
// file name, and nothing made for the new one is kept. A mix shorter than a bar does not loop.
MixOpen OpenMixFile(CSong& song, std::string_view path);

// What the program says about a mix file it refuses: the text and the caption of its box.
struct MixMessage {
  std::string text;
  std::string caption;
};
MixMessage MixOpenMessage(MixOpen result, std::string_view path);
