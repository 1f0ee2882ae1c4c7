/*
 * Checks whether the chosen audio output can play before the sound library is started, and turns
 * the answer into a text and a pass or fail. The SDL probe briefly opens a default 48 kHz stereo
 * device; the JACK probe connects to a running server without starting one and looks for its
 * physical playback ports, falling back to the SDL probe when asked to and no server answers.
 * ValidateSoundCard runs whichever probe OutputAudioProbe chose and maps its Result onto those
 * messages.
 */
#include "audio/SoundCard.h"

#include <SDL.h>
#include <jack/jack.h>

#include <cstring>

#include "soundlib/sos.h"

namespace {

class SdlProbe final : public AudioProbe {
 public:
  Result Probe() override {
    Result result;
    // The audio subsystem is started only for the probe and quit again after it.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      result.creation = Creation::noDriver;
      return result;
    }
    result.creation = Create(result);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return result;
  }

 private:
  Creation Create(Result& result) {
    if (SDL_GetNumAudioDevices(0) == 0) return Creation::noDriver;
    SDL_AudioSpec want{};
    want.freq = 48000;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 256;
    SDL_AudioSpec have{};
    SDL_AudioDeviceID device =
        SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_ANY_CHANGE);
    if (device == 0) {
      // Only an SDL error text containing "Out of memory" is told apart; every other failure to
      // open counts as allocated.
      return std::strstr(SDL_GetError(), "Out of memory") ? Creation::outOfMemory
                                                          : Creation::allocated;
    }
    result.capabilities = have.freq > 0 && have.channels > 0;
    const char* driver = SDL_GetCurrentAudioDriver();
    // SDL's dummy and disk drivers play nothing anyone hears, so a device on either is marked
    // emulated.
    result.emulated =
        driver && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "disk") == 0);
    SDL_CloseAudioDevice(device);
    return Creation::ok;
  }
};

void Quiet(const char*) {}

// A client of the running JACK server, or null; libjack's complaints about a missing server
// are kept off standard error.
jack_client_t* OpenJackClient() {
  // libjack reports its failures through these hooks; the empty handler silences them.
  jack_set_error_function(&Quiet);
  jack_set_info_function(&Quiet);
  jack_status_t status{};
  // JackNoStartServer makes a missing server a null client rather than a server started for the
  // check.
  return jack_client_open("dravik-check", JackNoStartServer, &status);
}

class JackProbe final : public AudioProbe {
 public:
  explicit JackProbe(bool orSdl) : orSdl_(orSdl) {}
  Result Probe() override {
    jack_client_t* client = OpenJackClient();
    if (client == nullptr) {
      // Used for automatic output, which plays through SDL when no JACK server runs.
      if (orSdl_) return SdlAudioProbe().Probe();
      return {Creation::noDriver, false, false};
    }
    Result result;
    result.creation = Creation::ok;
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                        JackPortIsPhysical | JackPortIsInput);
    // Physical ports flagged as input are the ones that take sound to the hardware, so a server
    // without them cannot be heard.
    result.capabilities = jack_get_sample_rate(client) > 0 && ports != nullptr;
    if (ports != nullptr) jack_free(ports);
    jack_client_close(client);
    return result;
  }

 private:
  bool orSdl_;
};

}  // namespace

AudioProbe& SdlAudioProbe() {
  static SdlProbe probe;
  return probe;
}

// SOS_OUTPUT_AUTO and any unknown value both get the JACK probe that falls back to SDL.
AudioProbe& OutputAudioProbe(unsigned output) {
  static JackProbe jack(false);
  static JackProbe jackOrSdl(true);
  switch (output) {
    case SOS_OUTPUT_SDL:
      return SdlAudioProbe();
    case SOS_OUTPUT_JACK:
      return jack;
    default:
      return jackOrSdl;
  }
}

// Returns 1 only when the device opened, reported its capabilities and is not emulated; every
// other case returns 0, and each text ends in CR LF.
int ValidateSoundCard(std::string& text, AudioProbe& probe) {
  const AudioProbe::Result result = probe.Probe();
  using Creation = AudioProbe::Creation;
  switch (result.creation) {
    case Creation::ok:
      if (!result.capabilities) {
        text = "Can't get Sound Card Capabilities.\r\n";
        return 0;
      }
      if (result.emulated) {
        text = "No DirectSound Driver Support for this Sound Card.\r\n";
        return 0;
      }
      text = "Sound Card validated OK.\r\n";
      return 1;
    case Creation::noAggregation:
      text = "DSERR_NOAGGREGATION:Can't get Sound Card Information.\r\n";
      return 0;
    case Creation::outOfMemory:
      text = "DSERR_OUTOFMEMORY:Can't get Sound Card Information.\r\n";
      return 0;
    case Creation::invalidParameter:
      text = "DSERR_INVALIDPARAM:Can't get Sound Card Information.\r\n";
      return 0;
    case Creation::allocated:
      text = "DSERR_ALLOCATED:Can't get Sound Card Information.\r\n";
      return 0;
    case Creation::noDriver:
      text = "DSERR_NODRIVER:Can't find Sound Card Driver.\r\n";
      return 0;
    // Falls through to the generic message below the switch.
    case Creation::other:
      break;
  }
  text = "Can't get Sound Card Information.\r\n";
  return 0;
}
