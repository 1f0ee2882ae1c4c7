#pragma once

#include <string>
#include <string_view>

class MixSlot;

enum class MixOpen { ok, cannotOpen, tooManyTracks, unreadable };

// Opens a Standard MIDI File of at most one track as the mix. Before the file is known
// to be usable the mix is untouched; from then on the old mix is gone (deleted unless
// the slot does not own it) and, when the track cannot be read, there is no mix and no mix
// file name, and nothing made for the new one is kept. A mix shorter than a bar does not loop.
MixOpen OpenMixFile(MixSlot& mix, std::string_view path);

// What the program says about a mix file it refuses: the text and the caption of its box.
struct MixMessage {
  std::string text;
  std::string caption;
};
MixMessage MixOpenMessage(MixOpen result, std::string_view path);
