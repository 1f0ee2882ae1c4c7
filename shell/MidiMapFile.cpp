/*
 * Reads and writes a TOML mapping: an optional channel and [notes] and [controls] tables from pad
 * numbers to function names. ParseMidiMapFile checks size and nesting before toml++ parses, then
 * walks the top-level keys and stops at the first problem, leaving a "PATH:LINE: what" message in
 * error. MidiMapFile keeps the bindings in the order first set; ApplyTo lays them on a MidiMap and
 * Text writes them back in the same form.
 */
#include "shell/MidiMapFile.h"

#include <charconv>
#include <sstream>

#include <toml++/toml.h>

#include "platform/RegularFile.h"
#include "platform/TomlNesting.h"

namespace {

// "PATH:LINE: what".
std::string At(const std::string& path, const toml::source_region& where, std::string_view what) {
  std::ostringstream text;
  // The line is where the region begins.
  text << path << ":" << where.begin.line << ": " << what;
  return text.str();
}

// A note or control number: the whole key is a number from 0 to 127.
std::optional<std::uint8_t> PadNumber(std::string_view key) {
  int number = -1;
  const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), number);
  // The whole key must be digits within 0 to 127: "36" passes, "36a", " 36", "+36", "-1" and "128"
  // fail.
  if (error != std::errc() || end != key.data() + key.size() || number < 0 || number > 127) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(number);
}

bool ReadPads(const toml::table& table, MidiPad::Kind kind, const std::string& path,
              MidiMapFile& file, std::string& error) {
  const char* what = kind == MidiPad::note ? "note" : "control";
  for (auto&& [key, node] : table) {
    const std::optional<std::uint8_t> number = PadNumber(key.str());
    if (!number) {
      error = At(
          path, key.source(),
          std::string("\"") + std::string(key.str()) + "\" is no " + what + " number (0 to 127)");
      return false;
    }
    const std::optional<std::string> name = node.value<std::string>();
    // A value that is not a string, or an unknown name, fails; "none" is accepted and later
    // unbinds the pad.
    const std::optional<std::int16_t> code = name ? PadFunctionCode(*name) : std::nullopt;
    if (!code) {
      error = At(path, node.source(),
                 std::string(what) + " " + std::to_string(*number) +
                     ": the function must be one of loop1 to loop16, latch, break, bank, "
                     "pitch, start, stop, none");
      return false;
    }
    // "36" and "036" are different TOML keys but the same note; Set keeps the later one.
    file.Set({kind, *number}, *code);
  }
  return true;
}

}  // namespace

void MidiMapFile::ApplyTo(MidiMap& map) const {
  // Without a channel in the file the map keeps its own.
  if (channel) map.channel = *channel;
  for (const auto& [pad, code] : bindings) map.Bind(pad, code);
}

void MidiMapFile::Set(MidiPad pad, std::int16_t code) {
  // A linear search keeps one binding per pad, in the order it was first set.
  for (auto& binding : bindings) {
    if (binding.first == pad) {
      binding.second = code;
      return;
    }
  }
  bindings.emplace_back(pad, code);
}

std::string MidiMapFile::Text() const {
  std::ostringstream text;
  text << "# MIDI mapping of dravik: which note or control of the controller plays what.\n";
  // Channel 0 is written too, since it is a set value meaning every channel.
  if (channel) text << "channel = " << int{*channel} << "\n";
  // Notes come before controls, and each header is written even with no bindings under it.
  for (MidiPad::Kind kind : {MidiPad::note, MidiPad::control}) {
    text << (kind == MidiPad::note ? "\n[notes]\n" : "\n[controls]\n");
    for (const auto& [pad, code] : bindings) {
      // int{} makes the byte print as a number, not a character.
      if (pad.kind == kind) text << int{pad.number} << " = \"" << PadFunctionName(code) << "\"\n";
    }
  }
  return text.str();
}

std::optional<MidiMapFile> ParseMidiMapFile(std::string_view text, const std::string& path,
                                            std::string& error) {
  // The size is checked before the nesting check and the parse see the text.
  if (text.size() > kMaxMidiMapBytes) {
    error = path + ": larger than " + std::to_string(kMaxMidiMapBytes) + " bytes";
    return std::nullopt;
  }
  if (!CheckTomlNesting(text, path, error)) return std::nullopt;
  toml::table root;
  try {
    root = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    // toml++ reports parse failures by exception; they become the same "PATH:LINE: what" message.
    error = At(path, e.source(), e.description());
    return std::nullopt;
  }
  MidiMapFile file;
  for (auto&& [key, node] : root) {
    if (key == "channel") {
      const std::optional<std::int64_t> channel = node.value<std::int64_t>();
      // 0 is accepted and means every channel; 17 or a non-integer is refused.
      if (!channel || *channel < 0 || *channel > 16) {
        error = At(path, node.source(),
                   "channel must be a number from 1 to 16, or 0 for every "
                   "channel");
        return std::nullopt;
      }
      file.channel = static_cast<std::uint8_t>(*channel);
    } else if ((key == "notes" || key == "controls") && node.is_table()) {
      if (!ReadPads(*node.as_table(), key == "notes" ? MidiPad::note : MidiPad::control, path, file,
                    error)) {
        return std::nullopt;
      }
    } else {
      error = At(path, key.source(),
                 "unknown entry \"" + std::string(key.str()) +
                     "\" (the file has channel, [notes] and [controls])");
      return std::nullopt;
    }
  }
  return file;
}

std::optional<MidiMapFile> ReadMidiMapFile(const std::string& path, std::string& error) {
  std::string text;
  // The read is capped at the same limit that the parse checks again.
  if (!platform::ReadRegularFile(path, kMaxMidiMapBytes, text, error)) return std::nullopt;
  return ParseMidiMapFile(text, path, error);
}
