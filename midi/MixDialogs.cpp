/*
 * Two modal dialogs, one for the tempo and one for the pitch shift, built on a shared base with an
 * edit field, preset radio buttons, Cancel and a default OK. A preset button only fills the field.
 * Accept trims the field and passes it to the subclass's Store, which writes the song only when
 * the text parses and is in range. A refused value brings a message box, the focus goes back to
 * the field, and the song stays as it was.
 */
#include "midi/MixDialogs.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "document/Song.h"

namespace {

// The shared layout, in dialog units.
constexpr int kWidth = 230;
constexpr int kHeight = 76;
// One place per preset radio button, in preset order; the array's size ties the count to kPresets.
constexpr platform::Rect kPresetPlaces[PresetDialog::kPresets] = {
    {11, 36, 55, 46}, {62, 36, 96, 46}, {99, 36, 133, 46}, {140, 36, 172, 46}, {173, 36, 218, 46}};

// Drops leading and trailing spaces and tabs; text made only of them becomes empty, and both Store
// methods refuse empty text.
std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Rounds to a whole number with no decimals: 119.6 gives "120".
std::string FormatTempo(float tempo) {
  char text[64];
  std::snprintf(text, sizeof text, "%1.0f", static_cast<double>(tempo));
  return text;
}

}  // namespace

PresetDialog::PresetDialog(platform::DialogLayer& layer, std::string caption, std::string label,
                           const std::array<const char*, kPresets>& names)
    : Dialog(std::move(caption), kWidth, kHeight), layer_(layer) {
  using platform::DialogItem;
  Add({DialogItem::edit, kValue, {129, 11, 178, 27}});
  for (int i = 0; i < kPresets; ++i) {
    Add({DialogItem::radio, kFirstPreset + i, kPresetPlaces[i],
         names[static_cast<std::size_t>(i)]});
  }
  Add({DialogItem::button, kCancel, {28, 57, 78, 71}, "Cancel"});
  DialogItem ok{DialogItem::button, kOk, {152, 57, 202, 71}, "OK"};
  ok.isDefault = true;
  Add(std::move(ok));
  Add({DialogItem::label, kLabel, {46, 15, 123, 26}, std::move(label)});
}

void PresetDialog::Opening(int surfaceWidth, int surfaceHeight) {
  platform::CentreDialog(*this, surfaceWidth, surfaceHeight);
}

// Checks only the radio button with `id` and unchecks every other preset; an id outside the
// presets unchecks them all.
void PresetDialog::Check(int id) {
  for (int i = 0; i < kPresets; ++i) {
    MutableItem(kFirstPreset + i).checked = kFirstPreset + i == id;
  }
}

void PresetDialog::SetValue(const std::string& value) {
  MutableItem(kValue).text = value;
}

void PresetDialog::Command(int id) {
  if (id >= kFirstPreset && id < kFirstPreset + kPresets) {
    // The value changes only with OK.
    SetValue(Format(id - kFirstPreset));
    return;
  }
  Dialog::Command(id);
}

bool PresetDialog::Accept() {
  // Only the first kReadLimit characters are parsed, so a longer entry is judged by its start.
  const std::string text = Item(kValue).text.substr(0, kReadLimit);
  if (Store(Trim(text))) return true;
  platform::Ask(layer_, Refusal(), Caption(), platform::BoxButtons::Ok);
  SetFocus(kValue);
  return false;
}

float TempoPresetDialog::PresetTempo(float baseTempo, int index) {
  return baseTempo * kFactors[index];
}

TempoPresetDialog::TempoPresetDialog(platform::DialogLayer& layer, CSong& song)
    : PresetDialog(layer, "Tempo ",
                   "Beats per minute (bpm):", {"Very Slow", "Slow", "Normal", "Fast", "Very Fast"}),
      song_(song) {
  // A preset counts as current only when its tempo equals the song's exactly, compared as floats.
  Preset(FormatTempo(song.tempo),
         [&](int i) { return PresetTempo(song.baseTempo, i) == song.tempo; });
}

std::string TempoPresetDialog::Format(int index) const {
  return FormatTempo(PresetTempo(song_.baseTempo, index));
}

bool TempoPresetDialog::Store(const std::string& text) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  // `end` must reach the end of the text: "120x" stops at "x" and is refused, and so is text with
  // no number at all.
  const float tempo = std::strtof(text.c_str(), &end);
  if (*end != '\0' || errno == ERANGE || !std::isfinite(tempo) || tempo <= 0.0f ||
      tempo > kHighest) {
    return false;
  }
  song_.tempo = tempo;
  return true;
}

const char* TempoPresetDialog::Refusal() const {
  return "Enter a tempo above 0 and up to 999 beats per minute.";
}

EffectsPresetDialog::EffectsPresetDialog(platform::DialogLayer& layer, CSong& song)
    : PresetDialog(layer, "Effects Settings", "Pitch Shift (half steps):",
                   {"Very Low", "Low", "Default", "High", "Very High"}),
      song_(song) {
  const std::int16_t steps = song.effectSettings.pitchShiftSteps;
  Preset(std::to_string(steps), [&](int i) { return kSteps[i] == steps; });
}

std::string EffectsPresetDialog::Format(int index) const {
  return std::to_string(kSteps[index]);
}

bool EffectsPresetDialog::Store(const std::string& text) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  // Base 10 whole numbers only: "3.5" stops at "." and is refused. The range check runs before the
  // narrowing to 16 bits.
  const long steps = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || steps < -kFarthest || steps > kFarthest) return false;
  song_.effectSettings.pitchShiftSteps = static_cast<std::int16_t>(steps);
  return true;
}

const char* EffectsPresetDialog::Refusal() const {
  return "Enter a whole number of half steps from -24 to 24.";
}
