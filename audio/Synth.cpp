#include "audio/Synth.h"

#include <cstring>
#include <string>

#include "archive/ObArray.h"
#include "audio/SosLibrary.h"
#include "audio/SoundSystem.h"
#include "document/Sample.h"
#include "soundlib/sos.h"

DRAVIK_IMPLEMENT_CLASS(CSynth, CObject, 9)

namespace {

// base^n by squaring, in double precision.
double Power(double base, int n) {
  double result = 1.0;
  while (n > 0) {
    if (n & 1) result *= base;
    base *= base;
    n >>= 1;
  }
  return result;
}

}  // namespace

CSynth::CSynth() : sound_(&ProgramSoundLibrary()) {
  for (int n = 0; n < kRatios; ++n) {
    pitchUpRatio[n] = static_cast<float>(Power(1.059463094, n));
    pitchDownRatio[n] = static_cast<float>(1.0 / static_cast<double>(pitchUpRatio[n]));
  }
}

bool CSynth::InitSound(std::uint32_t window, std::uint8_t formatA, std::uint8_t formatB,
                       const char* /*directory*/, std::uint16_t driverChoice) {
  errorText[0] = '\0';
  std::string text;
  const bool started = sound_->StartUp(driverChoice ? SOS_DRIVER_DEVICE : SOS_DRIVER_OFFLINE,
                                       formatA, formatB, window, text);
  if (!started) {
    std::strncpy(errorText, text.c_str(), kErrorTextSize - 1);
    errorText[kErrorTextSize - 1] = '\0';
  }
  return started;
}

void CSynth::ShutdownSound() {
  sound_->ShutDown();
  // The output took every voice with it: a note-off that comes later, in the next
  // performance, must not stop the voice that has its number by then, and a sample must not
  // run out of slots for voices long gone.
  for (CSample* sample : sampleMap) {
    if (sample) sample->ForgetVoices();
  }
}

void CSynth::SetDueTime(std::int64_t dueNs) {
  sound_->SetDueTime(dueNs);
}

std::uint32_t CSynth::SamplesPlaying() {
  return sound_->SamplesPlaying();
}

void CSynth::RegisterSamples(const CObArray& samples) {
  for (std::size_t i = 0; i < samples.GetSize(); ++i) {
    CObject* object = samples.GetAt(i);
    if (!object || !object->IsKindOf(CSample::Class())) continue;
    auto* sample = static_cast<CSample*>(object);
    if (!sample->Playable()) continue;
    for (int key = sample->lowKey; key <= sample->highKey; ++key) {
      sampleMap[sample->channel * kKeys + key] = sample;
    }
  }
}

CSample* CSynth::Lookup(std::uint8_t channel, std::uint8_t key) const {
  if (channel >= kChannels || key >= kKeys) return nullptr;
  return sampleMap[channel * kKeys + key];
}

void CSynth::NoteOn(std::uint8_t channel, std::uint8_t key, std::uint8_t velocity,
                    std::uint32_t time) {
  if (observer_) observer_->NoteOn(channel, key, velocity, time);
  if (SamplesPlaying() >= maxVoices) return;
  CSample* sample = Lookup(channel, key);
  if (!sample) return;
  sample->SetPitch(key, pitchShift, pitchUpRatio, pitchDownRatio);
  // The level is the scaled velocity truncated toward zero, of which the low 8 bits count; a
  // scale out of every range gives silence rather than an undefined conversion.
  const float level = velocity * volumeScale;
  const int whole = level > -1e9f && level < 1e9f ? static_cast<int>(level) : 0;
  sample->SetVolume(static_cast<std::uint8_t>(whole));
  sample->StartVoice(*sound_, key, time);
}

void CSynth::NoteOff(std::uint8_t channel, std::uint8_t key, std::uint8_t velocity,
                     std::uint32_t time) {
  if (observer_) observer_->NoteOff(channel, key, velocity, time);
  if (CSample* sample = Lookup(channel, key)) sample->StopVoice(*sound_, key, velocity, time);
}

int CSynth::GetErrorText(char* destination) const {
  const std::size_t length = std::strlen(errorText);
  std::memcpy(destination, errorText, length + 1);
  return static_cast<int>(length + 1);
}
