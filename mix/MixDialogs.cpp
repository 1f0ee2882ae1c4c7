/*
 * Builds and runs the tempo and pitch-shift dialogs on one shared layout. PresetDialog lays out
 * the edit box, the five radio buttons and the buttons. A radio button only rewrites the edit box
 * through the subclass's Format. OK trims the text and hands it to the subclass's Store; if Store
 * refuses, it shows Refusal and returns focus to the edit box. The tempo dialog checks a tempo
 * against the song's clock, while the effects dialog takes any 16-bit step count.
 */
#include "mix/MixDialogs.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <type_traits>

#include "engine/Performance.h"
#include "song/Song.h"

namespace {

// The shared layout, in dialog units.
constexpr int kWidth = 230;
constexpr int kHeight = 76;
// Indexed by preset, so kPresetPlaces[i] places radio button kFirstPreset + i.
constexpr platform::Rect kPresetPlaces[PresetDialog::kPresets] = {
    {11, 36, 55, 46}, {62, 36, 96, 46}, {99, 36, 133, 46}, {140, 36, 172, 46}, {173, 36, 218, 46}};

// Strips only spaces and tabs; all-blank text becomes empty, which LeadingNumber then refuses.
std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The number that `text` starts with, as the dialogs read it: decimal only (no hexadecimal,
// no "inf"), and whatever follows the number ("120 bpm", "7 steps") does not count. False
// when the text starts with no number.
template <typename Number>
bool LeadingNumber(const std::string& text, Number& value) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // from_chars takes no '+', so a leading one is skipped: "+5" reads 5, while "+-5" keeps its '+'
  // and is refused below.
  if (first != last && *first == '+' && last - first > 1 && first[1] != '-') ++first;
  // Text not starting with a digit, '-' or '.' is refused here, before from_chars sees it, so
  // "inf", "abc" and a leading space all fail.
  if (first == last ||
      !(std::isdigit(static_cast<unsigned char>(*first)) || *first == '-' || *first == '.')) {
    return false;
  }
  std::from_chars_result result;
  if constexpr (std::is_floating_point_v<Number>) {
    result = std::from_chars(first, last, value, std::chars_format::general);
  } else {
    result = std::from_chars(first, last, value, 10);
  }
  // A number too large for the type fails with result_out_of_range, so "40000" is refused as a
  // step count rather than clamped.
  return result.ec == std::errc() && result.ptr != first;
}

std::string FormatTempo(float tempo) {
  char text[64];
  // Rounds to a whole number for display only: a tempo of 120.6 shows as "121".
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

void PresetDialog::Check(int id) {
  for (int i = 0; i < kPresets; ++i) {
    // Checks exactly one button; an id outside the presets leaves none checked.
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
  // Anything past the first kReadLimit characters is ignored before trimming.
  const std::string text = Item(kValue).text.substr(0, kReadLimit);
  if (Store(Trim(text))) return true;
  platform::Ask(layer_, Refusal(), Caption(), platform::BoxButtons::Ok);
  // Refocuses the edit box so the refused value can be corrected while the dialog stays open.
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
  // Exact float comparison: a hand-typed tempo that differs from every computed preset checks no
  // button.
  Preset(FormatTempo(song.tempo),
         [&](int i) { return PresetTempo(song.baseTempo, i) == song.tempo; });
}

std::string TempoPresetDialog::Format(int index) const {
  return FormatTempo(PresetTempo(song_.baseTempo, index));
}

bool TempoPresetDialog::Store(const std::string& text) {
  float tempo;
  // The tempo is stored unrounded, even though the edit box and presets show whole numbers.
  if (!LeadingNumber(text, tempo) || !Playable(tempo)) return false;
  song_.tempo = tempo;
  return true;
}

bool TempoPresetDialog::Playable(float tempo) const {
  // The song's clock must move: at too slow a tempo its rate is 0 and the song never ends.
  return std::isfinite(tempo) && tempo > 0.0f && tempo <= kHighest &&
         Performance::ClockFor(tempo, TicksPerBeat()).tickRate > 0;
}

std::uint16_t TempoPresetDialog::TicksPerBeat() const {
  return static_cast<std::uint16_t>(song_.songTrack.midiData.GetPpq());
}

std::string TempoPresetDialog::Refusal() const {
  // The slowest tempo the clock counts, up to the hundredth shown.
  float lowest =
      std::ceil(60000.0f / (256.0f * static_cast<float>(TicksPerBeat())) * 100.0f) / 100.0f;
  while (lowest <= kHighest && !Playable(lowest)) lowest += 0.01f;
  char text[96];
  std::snprintf(text, sizeof text, "Enter a tempo from %.2f to %.0f beats per minute.",
                static_cast<double>(lowest), static_cast<double>(kHighest));
  return text;
}

EffectsPresetDialog::EffectsPresetDialog(platform::DialogLayer& layer, CSong& song)
    : PresetDialog(layer, "Effects Settings", "Pitch Shift (half steps):",
                   {"Very Low", "Low", "Default", "High", "Very High"}),
      song_(song) {
  const std::int16_t steps = song.effectSettings.pitchShiftSteps;
  // The song's default of -12 checks "Default", the third button, since kSteps is not sorted.
  Preset(std::to_string(steps), [&](int i) { return kSteps[i] == steps; });
}

std::string EffectsPresetDialog::Format(int index) const {
  return std::to_string(kSteps[index]);
}

bool EffectsPresetDialog::Store(const std::string& text) {
  // The synth plays every shift the song can store; beyond its tables the shift stops at
  // their edge.
  std::int16_t steps;
  if (!LeadingNumber(text, steps)) return false;
  // Any parsed value is stored, so Store fails only when no number was read.
  song_.effectSettings.pitchShiftSteps = steps;
  return true;
}

std::string EffectsPresetDialog::Refusal() const {
  // Gives the full 16-bit range, -32768 to 32767, matching what Store accepts.
  return "Enter a whole number of half steps from " +
         std::to_string(std::numeric_limits<std::int16_t>::min()) + " to " +
         std::to_string(std::numeric_limits<std::int16_t>::max()) + ".";
}
