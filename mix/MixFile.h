#pragma once

#include <string>
#include <string_view>

class MixSlot;

enum class MixOpen { ok, cannotOpen, tooManyTracks, unreadable };

// Opens a Standard MIDI File of at most one track as the mix. The file is read whole before
// it replaces the mix: any refusal leaves the mix and its file name as they were, and keeps
// nothing made for the new one. The old mix is deleted when the slot owns it. A mix shorter
// than a bar does not loop.
MixOpen OpenMixFile(MixSlot& mix, std::string_view path);

// What the program says about a mix file it refuses: the text and the caption of its box.
struct MixMessage {
  std::string text;
  std::string caption;
};
MixMessage MixOpenMessage(MixOpen result, std::string_view path);
