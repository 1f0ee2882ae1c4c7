#include "soundlib/SdlOutput.h"

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace sos {

namespace {

// A device whose callback has not run for this long has stopped: SDL's ALSA driver, for one,
// waits in poll for ever once the JACK server behind ALSA's JACK plugin is gone. Closing it
// would wait for that thread.
constexpr int64_t kStoppedNs = 500'000'000;

uint32_t PowerOfTwoAtMost(uint32_t n) {
  uint32_t p = 1;
  while (p * 2 <= n) p *= 2;
  return p;
}

int64_t NowNs() {
  return SteadyClock().NowNs();
}

// Whether a PipeWire server runs for this user: its socket is there.
bool PipeWireRuns() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir == nullptr) return false;
  const std::string socket = std::string(dir) + "/pipewire-0";
  return access(socket.c_str(), F_OK) == 0;
}

// SDL's audio, through its PipeWire driver when a PipeWire server runs and nobody chose a
// driver (PipeWire's own route is shorter than through its PulseAudio or ALSA services);
// otherwise, or when that fails, the driver SDL picks.
bool InitAudio() {
  if (SDL_WasInit(SDL_INIT_AUDIO) == 0 && std::getenv("SDL_AUDIODRIVER") == nullptr &&
      SDL_GetHint(SDL_HINT_AUDIODRIVER) == nullptr && PipeWireRuns()) {
    SDL_SetHint(SDL_HINT_AUDIODRIVER, "pipewire");
    const bool pipewire = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    SDL_SetHint(SDL_HINT_AUDIODRIVER, nullptr);
    if (pipewire) return true;
  }
  return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

}  // namespace

SosError SdlOutput::Open(const OutputRequest& request, std::unique_ptr<DeviceOutput>* output) {
  if (!InitAudio()) return SOS_ERR_NO_DRIVER;
  std::unique_ptr<SdlOutput> self(new SdlOutput);
  Stream& stream = *self->stream_;
  stream.channels = request.channels;

  SDL_AudioSpec want{};
  want.freq = request.wantedRate == 48000 ? 48000 : 44100;
  want.format = AUDIO_S16SYS;
  want.channels = static_cast<Uint8>(request.channels);
  want.samples = static_cast<Uint16>(
      PowerOfTwoAtMost(request.blockFrames == 0 ? 256 : std::min(request.blockFrames, 256u)));
  want.callback = &SdlOutput::Callback;
  want.userdata = &stream;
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
  config.channels = request.channels;
  config.eightBit = request.eightBit;
  config.blockFrames = have.samples;
  config.lateMicroseconds = request.lateMicroseconds;
  stream.mixer = std::make_unique<Mixer>(config);
  stream.lastCallbackNs.store(NowNs(), std::memory_order_relaxed);
  SDL_PauseAudioDevice(device, 0);
  *output = std::move(self);
  return SOS_OK;
}

SdlOutput::~SdlOutput() {
  if (device_ == 0) return;
  if (NowNs() - stream_->lastCallbackNs.load(std::memory_order_relaxed) > kStoppedNs) {
    // Its thread may still wake and call back: the stream stays, and so does SDL's audio.
    std::fprintf(stderr, "sos9503: the SDL audio device stopped calling back; it is left open\n");
    static auto* abandoned = new std::vector<std::unique_ptr<Stream>>;
    abandoned->push_back(std::move(stream_));
    return;
  }
  SDL_CloseAudioDevice(device_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  // With DRAVIK_SOUND_STATS set, a line on how the timing went, once the callbacks ended.
  if (std::getenv("DRAVIK_SOUND_STATS") != nullptr) {
    const Mixer& mixer = *stream_->mixer;
    const Mixer::Stats& stats = mixer.stats();
    const FrameClock& clock = mixer.frameClock();
    std::fprintf(stderr,
                 "sos9503: %llu starts and stops, %llu late (at most %lld frames); block %u, "
                 "latency %u frames; frame clock locked %u times, moved %u times, a callback at "
                 "most %.3f ms off its prediction\n",
                 static_cast<unsigned long long>(stats.placed),
                 static_cast<unsigned long long>(stats.late),
                 static_cast<long long>(stats.mostLate), mixer.config().blockFrames,
                 mixer.latencyFrames(), clock.locks(), clock.shifts(), clock.mostOff() * 1e-6);
  }
}

void SdlOutput::Status(SosOutputStatus& status) const {
  const Mixer& mixer = *stream_->mixer;
  status = {};
  status.output = SOS_OUTPUT_SDL;
  status.rate = mixer.config().outputRate;
  status.period = mixer.config().blockFrames;
  status.keyFrames = mixer.keyFrames();
}

void SdlOutput::Describe(char* text, size_t size) const {
  const char* driver = SDL_GetCurrentAudioDriver();
  std::snprintf(text, size, "SDL (%s), %u Hz, block %u frames", driver ? driver : "?",
                stream_->mixer->config().outputRate, stream_->mixer->config().blockFrames);
}

void SdlOutput::Callback(void* stream, uint8_t* out, int bytes) {
  auto* s = static_cast<Stream*>(stream);
  s->lastCallbackNs.store(NowNs(), std::memory_order_relaxed);
  const uint32_t frames = static_cast<uint32_t>(bytes) / (2u * s->channels);
  s->mixer->Render(reinterpret_cast<int16_t*>(out), frames);
}

}  // namespace sos
