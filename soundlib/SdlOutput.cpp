#include "soundlib/SdlOutput.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

namespace sos {

namespace {

uint32_t PowerOfTwoAtMost(uint32_t n) {
  uint32_t p = 1;
  while (p * 2 <= n) p *= 2;
  return p;
}

}  // namespace

SosError SdlOutput::Open(int channels, bool eightBit, uint32_t wantedRate, uint32_t blockFrames,
                         uint32_t lateMicroseconds, std::unique_ptr<SdlOutput>* output) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return SOS_ERR_NO_DRIVER;
  std::unique_ptr<SdlOutput> self(new SdlOutput);
  self->channels_ = channels;

  SDL_AudioSpec want{};
  want.freq = wantedRate == 48000 ? 48000 : 44100;
  want.format = AUDIO_S16SYS;
  want.channels = static_cast<Uint8>(channels);
  want.samples = static_cast<Uint16>(PowerOfTwoAtMost(blockFrames == 0 ? 256 : blockFrames));
  want.callback = &SdlOutput::Callback;
  want.userdata = self.get();
  SDL_AudioSpec have{};
  // The device may pick its own block size and one of the two rates; any other rate it
  // prefers is converted by SDL instead.
  SDL_AudioDeviceID device = SDL_OpenAudioDevice(
      nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (device != 0 && have.freq != 44100 && have.freq != 48000) {
    SDL_CloseAudioDevice(device);
    device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  }
  if (device == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return SOS_ERR_DEVICE_BUSY;
  }
  self->device_ = device;

  MixerConfig config;
  config.outputRate = static_cast<uint32_t>(have.freq);
  config.channels = channels;
  config.eightBit = eightBit;
  config.blockFrames = have.samples;
  config.lateMicroseconds = lateMicroseconds;
  self->mixer_ = std::make_unique<Mixer>(config);
  SDL_PauseAudioDevice(device, 0);
  *output = std::move(self);
  return SOS_OK;
}

SdlOutput::~SdlOutput() {
  if (device_ != 0) {
    SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    // With DRAVIK_SOUND_STATS set, a line on how the timing went, once the callbacks ended.
    if (std::getenv("DRAVIK_SOUND_STATS") != nullptr) {
      const Mixer::Stats& stats = mixer_->stats();
      const FrameClock& clock = mixer_->frameClock();
      std::fprintf(stderr,
                   "sos9503: %llu starts and stops, %llu late (at most %lld frames); block %u, "
                   "latency %u frames; frame clock locked %u times, moved %u times, a callback at "
                   "most %.3f ms off its prediction\n",
                   static_cast<unsigned long long>(stats.placed),
                   static_cast<unsigned long long>(stats.late),
                   static_cast<long long>(stats.mostLate), mixer_->config().blockFrames,
                   mixer_->latencyFrames(), clock.locks(), clock.shifts(), clock.mostOff() * 1e-6);
    }
  }
}

void SdlOutput::Callback(void* self, uint8_t* stream, int bytes) {
  auto* output = static_cast<SdlOutput*>(self);
  const uint32_t frames = static_cast<uint32_t>(bytes) / (2u * output->channels_);
  output->mixer_->Render(reinterpret_cast<int16_t*>(stream), frames);
}

}  // namespace sos
