/*
 * Parses the input as a mapping file, applies an accepted one over the default map and checks that
 * each binding took, then parses the mapping's own text again and compares channel and bindings.
 */
#include "fuzz/MidiMapTarget.h"

#include <optional>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "shell/MidiMap.h"
#include "shell/MidiMapFile.h"

bool FuzzMidiMap(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const std::optional<MidiMapFile> file = ParseMidiMapFile(text, "fuzz.toml", error);
  if (!file) {
    // rfind from position 0 can match only at the start, so this is a prefix test on the name
    // given to the parser.
    fuzz::Require(error.rfind("fuzz.toml:", 0) == 0, "a refused mapping names its file");
    return false;
  }
  MidiMap map = MidiMap::Default();
  file->ApplyTo(map);
  for (const auto& [pad, code] : file->bindings) {
    fuzz::Require(map.Code(pad) == code, "a mapping binds what it names");
  }
  const std::optional<MidiMapFile> again = ParseMidiMapFile(file->Text(), "again.toml", error);
  fuzz::Require(again.has_value(), "a mapping's own text reads back");
  fuzz::Require(again->channel == file->channel && again->bindings == file->bindings,
                "a mapping's own text reads back to the same bindings");
  return true;
}
