// The playing side of a sample: its pitch, its volume and its six voices.

#include <algorithm>
#include <cstdlib>

#include "audio/SoundSystem.h"
#include "document/Sample.h"

namespace {

constexpr int kMaxDistance = 127;
constexpr std::uint8_t kFailedHandle = 33;

// ratio x value, formed wider than either and truncated toward zero; beyond 32 bits it is
// the largest value.
std::uint32_t Scale(float ratio, std::uint32_t value) {
  const long double product = static_cast<long double>(ratio) * value;
  return product >= 4294967295.0L ? 0xFFFFFFFFu : static_cast<std::uint32_t>(product);
}

}  // namespace

void CSample::SetPitch(std::uint8_t key, std::int16_t shift, const float* upRatios,
                       const float* downRatios) {
  std::uint32_t rate;
  if (!keyTracking) {
    const int n = std::min(std::abs(static_cast<int>(shift)), kMaxDistance);
    if (shift == 0) {
      rate = baseRate;
      duration = baseDuration;
    } else if (shift > 0) {
      rate = Scale(upRatios[n], baseRate);
      duration = Scale(downRatios[n], baseDuration);
    } else {
      rate = Scale(downRatios[n], baseRate);
      duration = Scale(upRatios[n], baseDuration);
    }
  } else {
    const int k = std::clamp<int>(key, lowKey, std::max(lowKey, highKey));
    // Targets above key 127 are valid (the tables reach 127 half steps from any root). Below
    // key 0 and beyond 255, where an 8-bit target would wrap round to the other side of the
    // root, the shift stops at the edge.
    const int target = std::clamp(k + shift, 0, 255);
    const int n = std::min(std::abs(rootKey - target), kMaxDistance);
    if (target >= rootKey) {
      rate = Scale(upRatios[n], baseRate);
      duration = Scale(downRatios[n], baseDuration);
    } else {
      rate = Scale(downRatios[n], baseRate);
      duration = Scale(upRatios[n], baseDuration);
    }
  }
  SetRecordField(kRate, rate);
}

void CSample::SetVolume(std::uint8_t level) {
  const auto v = static_cast<std::uint32_t>(level * static_cast<double>(0.0078740157f) * 32767.0);
  const std::uint32_t half = std::min<std::uint32_t>(v, 0xFFFF);
  SetRecordField(kVolume, half | half << 16);
}

int CSample::StartVoice(SoundSystem& sound, std::uint8_t key, std::uint32_t time) {
  if (activeVoices >= kVoiceSlots) return -1;
  startTime = time;
  std::uint16_t handle = 0;
  const bool started = sound.StartSample(startRecord, handle) == 0;
  if (!started) handle = kFailedHandle;
  for (VoiceSlot& slot : voiceSlots) {
    if (slot.key != kFreeSlot) continue;
    slot = {key, static_cast<std::uint8_t>(handle & 0xFF), duration};
    break;
  }
  ++activeVoices;
  return started ? 0 : -1;
}

void CSample::ForgetVoices() {
  for (VoiceSlot& slot : voiceSlots) slot = {kFreeSlot, 0, 0};
  activeVoices = 0;
}

int CSample::StopVoice(SoundSystem& sound, std::uint8_t key, std::uint8_t velocity,
                       std::uint32_t time) {
  if (activeVoices == 0) return -1;
  VoiceSlot* slot = std::find_if(std::begin(voiceSlots), std::end(voiceSlots),
                                 [key](const VoiceSlot& s) { return s.key == key; });
  if (slot == std::end(voiceSlots)) return -1;
  int result = 0;
  if (time - startTime >= slot->duration) {
    result = -1;  // the sample has ended by itself
  } else if (velocity != 128 && slot->handle < 32) {
    if (sound.StopSample(slot->handle) != 0) result = -1;
  }
  slot->key = kFreeSlot;
  --activeVoices;
  return result;
}
