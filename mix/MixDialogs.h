#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/Dialog.h"

class CSong;

// The layout the tempo and effects dialogs share: a label, an edit box for the value, five
// radio buttons with presets, Cancel and OK. Opening centres the dialog and checks the last
// preset equal to the current value; a radio button puts its preset into the edit box; OK
// takes the number the edit box starts with, or, when it starts with none or the number is
// out of range, says so and stays open with nothing changed.
class PresetDialog : public platform::Dialog {
 public:
  static constexpr int kLabel = 65535;
  static constexpr int kValue = 1003;
  static constexpr int kFirstPreset = 1086;
  static constexpr int kPresets = 5;
  // OK reads at most this many characters of the edit box.
  static constexpr std::size_t kReadLimit = 29;

  void Opening(int surfaceWidth, int surfaceHeight) override;

 protected:
  PresetDialog(platform::DialogLayer& layer, std::string caption, std::string label,
               const std::array<const char*, kPresets>& names);
  // Checks the last preset for which `matches` holds and shows `value` in the edit box.
  template <typename Matches>
  void Preset(const std::string& value, Matches matches) {
    for (int i = 0; i < kPresets; ++i) {
      if (matches(i)) checked_ = kFirstPreset + i;
    }
    if (checked_) Check(checked_);
    SetValue(value);
  }
  void SetValue(const std::string& value);
  // The preset of radio button `index` as the edit box shows it.
  virtual std::string Format(int index) const = 0;
  // Stores the number `text` starts with; false when there is none or it is out of range.
  virtual bool Store(const std::string& text) = 0;
  // Why a value was refused.
  virtual std::string Refusal() const = 0;

  void Command(int id) override;
  bool Accept() override;

 private:
  void Check(int id);

  platform::DialogLayer& layer_;
  int checked_ = 0;
};

// Dialog 119: the tempo, in beats per minute, with presets from the song's stored tempo. It
// takes the tempos up to kHighest at which the song's clock moves.
class TempoPresetDialog final : public PresetDialog {
 public:
  static constexpr float kFactors[kPresets] = {0.75f, 0.9f, 1.0f, 1.1f, 1.25f};
  static constexpr float kHighest = 999.0f;
  TempoPresetDialog(platform::DialogLayer& layer, CSong& song);
  // The presets, computed in single precision from the stored tempo.
  static float PresetTempo(float baseTempo, int index);

 protected:
  std::string Format(int index) const override;
  bool Store(const std::string& text) override;
  std::string Refusal() const override;

 private:
  bool Playable(float tempo) const;
  std::uint16_t TicksPerBeat() const;

  CSong& song_;
};

// Dialog 1540: the pitch shift, in half steps: any the song can store.
class EffectsPresetDialog final : public PresetDialog {
 public:
  // Not in ascending order: "Low" is -2 and "Default" -12.
  static constexpr std::int16_t kSteps[kPresets] = {-24, -2, -12, 2, 12};
  EffectsPresetDialog(platform::DialogLayer& layer, CSong& song);

 protected:
  std::string Format(int index) const override;
  bool Store(const std::string& text) override;
  std::string Refusal() const override;

 private:
  CSong& song_;
};
