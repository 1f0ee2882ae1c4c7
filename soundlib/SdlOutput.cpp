#include "soundlib/SdlOutput.h"

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "soundlib/Rates.h"

namespace sos {

namespace {

// A device whose callback has not run for this long has stopped: SDL's ALSA driver, for one,
// waits in poll for ever once the JACK server behind ALSA's JACK plugin is gone. Closing it
// would wait for that thread.
constexpr int64_t kStoppedNs = 500'000'000;
// The blocks SDL is asked for.
constexpr uint32_t kMostBlockFrames = 256;
constexpr uint32_t kLeastBlockFrames = 64;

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

// The block asked of SDL: the record's, at most kMostBlockFrames, or DRAVIK_SDL_FRAMES (a
// power of two from kLeastBlockFrames on) to try a shorter one.
uint32_t BlockFrames(const OutputRequest& request) {
  uint32_t frames = request.blockFrames == 0 ? kMostBlockFrames : request.blockFrames;
  if (const char* wanted = std::getenv("DRAVIK_SDL_FRAMES")) {
    const unsigned long n = std::strtoul(wanted, nullptr, 10);
    if (n >= kLeastBlockFrames) frames = static_cast<uint32_t>(n);
  }
  return std::min(frames, kMostBlockFrames);
}

}  // namespace

SosError SdlOutput::Open(const OutputRequest& request, std::unique_ptr<DeviceOutput>* output) {
  if (!InitAudio()) return SOS_ERR_NO_DRIVER;
  std::unique_ptr<SdlOutput> self(new SdlOutput);
  Stream& stream = *self->stream_;
  stream.channels = request.channels;

  SDL_AudioSpec want{};
  want.freq = static_cast<int>(request.wantedRate == kOtherRate ? kOtherRate : kSongRate);
  want.format = AUDIO_S16SYS;
  want.channels = static_cast<Uint8>(request.channels);
  want.samples = static_cast<Uint16>(PowerOfTwoAtMost(BlockFrames(request)));
  want.callback = &SdlOutput::Callback;
  want.userdata = &stream;
  SDL_AudioSpec have{};
  // The device may pick its own block size and one of the two rates; any other rate it
  // prefers is converted by SDL instead.
  SDL_AudioDeviceID device = SDL_OpenAudioDevice(
      nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (device != 0 && have.freq != static_cast<int>(kSongRate) &&
      have.freq != static_cast<int>(kOtherRate)) {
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
  // How the timing went, once the callbacks ended.
  const Mixer& mixer = *stream_->mixer;
  const FrameClock& clock = mixer.frameClock();
  char details[200];
  std::snprintf(details, sizeof details,
                "block %u, latency %u frames; frame clock locked %u times, moved %u times, a "
                "callback at most %.3f ms off its prediction",
                mixer.config().blockFrames, mixer.latencyFrames(), clock.locks(), clock.shifts(),
                clock.mostOff() * 1e-6);
  WriteStats(mixer, details);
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
