// The C functions of the library: a small state machine over the detection, the system, the
// timer and one open driver (offline or device). Every call comes from the program's main
// thread; only the mixer's Render runs elsewhere (in the device's callback).

// The library is built with hidden visibility; only the functions declared here are exported.
#pragma GCC visibility push(default)
#include "soundlib/sos.h"
#pragma GCC visibility pop

#include <cstdio>
#include <cstring>
#include <memory>

#include "soundlib/JackOutput.h"
#include "soundlib/Mixer.h"
#include "soundlib/Rates.h"
#include "soundlib/SdlOutput.h"

namespace {

constexpr uint16_t kCapabilities =
    SOS_FORMAT_8BIT | SOS_FORMAT_16BIT | SOS_FORMAT_PCM | SOS_FORMAT_MONO | SOS_FORMAT_STEREO;
// The offline driver renders at this rate unless the record's rate field asks another.
constexpr uint32_t kOfflineRate = sos::kSongRate;
constexpr uint32_t kMaxOfflineRate = 384000;
// What a due time may come late and still land on its frame, beyond the device's block: the
// program's engine passes on whole milliseconds, after the tick they serve, and its wake-up
// and the callback's own jitter come on top.
constexpr uint32_t kLateMicroseconds = 1500;

uint16_t Read16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Read32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void Write16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Write32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

struct Driver {
  SosHandle handle = 0;
  uint16_t id = 0;
  std::unique_ptr<sos::Mixer> offline;        // SOS_DRIVER_OFFLINE
  std::unique_ptr<sos::DeviceOutput> device;  // SOS_DRIVER_DEVICE
  sos::Mixer& mixer() { return offline ? *offline : device->mixer(); }
};

struct Library {
  bool detecting = false;
  uint16_t detectId = 0;
  bool system = false;
  bool timer = false;
  SosHandle lastHandle = 0;
  std::unique_ptr<Driver> driver;
};

Library& State() {
  static Library library;
  return library;
}

// The open driver the handle names, or null.
Driver* Find(SosHandle handle) {
  Driver* d = State().driver.get();
  return d != nullptr && d->handle == handle ? d : nullptr;
}

// The device output `choice` names; automatic takes JACK when a server answers, else SDL.
// Says on standard error which one plays, and why.
SosError OpenDevice(uint16_t choice, const sos::OutputRequest& request,
                    std::unique_ptr<sos::DeviceOutput>* device) {
  if (choice != SOS_OUTPUT_AUTO && choice != SOS_OUTPUT_SDL && choice != SOS_OUTPUT_JACK) {
    return SOS_ERR_BAD_RECORD;
  }
  const char* why = "asked for";
  SosError e = SOS_ERR_NO_SERVER;
  if (choice != SOS_OUTPUT_SDL) e = sos::JackOutput::Open(request, device);
  if (choice == SOS_OUTPUT_SDL || (choice == SOS_OUTPUT_AUTO && e == SOS_ERR_NO_SERVER)) {
    if (choice == SOS_OUTPUT_AUTO) why = "no JACK server runs";
    e = sos::SdlOutput::Open(request, device);
  } else if (choice == SOS_OUTPUT_AUTO) {
    why = "a JACK server runs";
  }
  if (e != SOS_OK) return e;
  char line[160];
  (*device)->Describe(line, sizeof line);
  std::fprintf(stderr, "sos9503: sound through %s (%s)\n", line, why);
  return SOS_OK;
}

SosError CheckDriver(SosHandle handle) {
  if (!State().driver) return SOS_ERR_NOT_INITIALIZED;
  return Find(handle) != nullptr ? SOS_OK : SOS_ERR_BAD_HANDLE;
}

}  // namespace

extern "C" {

SosError sosDIGIDetectInit(uint16_t driverId, const char* /*directory*/) {
  Library& s = State();
  if (s.detecting) return SOS_ERR_ALREADY_INITIALIZED;
  if (driverId != SOS_DRIVER_OFFLINE && driverId != SOS_DRIVER_DEVICE) return SOS_ERR_NO_DRIVER;
  s.detecting = true;
  s.detectId = driverId;
  return SOS_OK;
}

SosError sosDIGIDetectFindFirst(uint8_t* driverRecord) {
  Library& s = State();
  if (!s.detecting) return SOS_ERR_NOT_INITIALIZED;
  if (driverRecord == nullptr) return SOS_ERR_BAD_RECORD;
  Write16(driverRecord + SOS_DR_ID, s.detectId);
  Write16(driverRecord + SOS_DR_CAPABILITIES, kCapabilities);
  return SOS_OK;
}

SosError sosDIGIDetectUnInit(void) {
  Library& s = State();
  if (!s.detecting) return SOS_ERR_NOT_INITIALIZED;
  s.detecting = false;
  return SOS_OK;
}

SosError sosDIGIInitSystem(uint32_t /*flags*/, const char* /*directory*/) {
  Library& s = State();
  if (s.system) return SOS_ERR_ALREADY_INITIALIZED;
  s.system = true;
  return SOS_OK;
}

SosError sosDIGIUnInitSystem(void) {
  Library& s = State();
  if (!s.system) return SOS_ERR_NOT_INITIALIZED;
  s.driver.reset();  // a driver still open is closed with the system
  s.system = false;
  return SOS_OK;
}

SosError sosTIMERInitSystem(uint32_t /*rate*/) {
  Library& s = State();
  if (s.timer) return SOS_ERR_ALREADY_INITIALIZED;
  s.timer = true;
  return SOS_OK;
}

SosError sosTIMERUnInitSystem(void) {
  Library& s = State();
  if (!s.timer) return SOS_ERR_NOT_INITIALIZED;
  s.timer = false;
  return SOS_OK;
}

SosError sosDIGIInitDriver(uint8_t* driverRecord, SosHandle* driver) {
  Library& s = State();
  if (!s.system) return SOS_ERR_NOT_INITIALIZED;
  if (s.driver) return SOS_ERR_ALREADY_INITIALIZED;
  if (driverRecord == nullptr || driver == nullptr) return SOS_ERR_BAD_RECORD;
  const uint16_t id = Read16(driverRecord + SOS_DR_ID);
  if (id != SOS_DRIVER_OFFLINE && id != SOS_DRIVER_DEVICE) return SOS_ERR_NO_DRIVER;

  // The format names one sample width and one channel layout; a missing one defaults to
  // 16-bit and stereo.
  const uint16_t format = Read16(driverRecord + SOS_DR_FORMAT);
  if ((format & ~kCapabilities) != 0) return SOS_ERR_FORMAT | kCapabilities;
  const bool eightBit = (format & SOS_FORMAT_8BIT) != 0;
  if (eightBit && (format & SOS_FORMAT_16BIT) != 0) return SOS_ERR_BAD_RECORD;
  const bool mono = (format & SOS_FORMAT_MONO) != 0;
  if (mono && (format & SOS_FORMAT_STEREO) != 0) return SOS_ERR_BAD_RECORD;
  const int channels = mono ? 1 : 2;
  const uint32_t askedRate = Read32(driverRecord + SOS_DR_RATE);

  auto d = std::make_unique<Driver>();
  d->id = id;
  uint32_t rate = 0;
  if (id == SOS_DRIVER_OFFLINE) {
    if (askedRate > kMaxOfflineRate) return SOS_ERR_BAD_RECORD;
    sos::MixerConfig config;
    config.outputRate = askedRate != 0 ? askedRate : kOfflineRate;
    config.channels = channels;
    config.eightBit = eightBit;
    config.lateMicroseconds = kLateMicroseconds;
    d->offline = std::make_unique<sos::Mixer>(config);
    rate = config.outputRate;
  } else {
    // One block is the record's buffer of 16-bit frames, at most 256 frames.
    const uint32_t bytes = Read16(driverRecord + SOS_DR_BUFFER_BYTES);
    uint32_t frames = bytes / (2u * channels);
    if (frames == 0 || frames > 256) frames = 256;
    const sos::OutputRequest request{channels, eightBit, askedRate, frames, kLateMicroseconds};
    if (SosError e = OpenDevice(Read16(driverRecord + SOS_DR_OUTPUT), request, &d->device);
        e != SOS_OK) {
      return e;
    }
    rate = d->device->mixer().config().outputRate;
  }
  Write32(driverRecord + SOS_DR_RATE, rate);
  s.lastHandle = static_cast<SosHandle>(s.lastHandle == 0xFFFF ? 1 : s.lastHandle + 1);
  d->handle = s.lastHandle;
  *driver = d->handle;
  s.driver = std::move(d);
  return SOS_OK;
}

SosError sosDIGIUnInitDriver(SosHandle driver) {
  if (SosError e = CheckDriver(driver); e != SOS_OK) return e;
  State().driver.reset();
  return SOS_OK;
}

SosError sosDIGISetActiveWindow(SosHandle driver, uint32_t /*window*/) {
  // Output does not follow the window focus: SDL keeps playing in the background.
  return CheckDriver(driver);
}

SosError sosDIGIStartSample(SosHandle driver, const uint8_t* sampleRecord, SosHandle* sample) {
  if (SosError e = CheckDriver(driver); e != SOS_OK) return e;
  if (sampleRecord == nullptr) return SOS_ERR_BAD_RECORD;
  sos::SampleDesc desc;
  desc.data = sampleRecord + static_cast<int32_t>(Read32(sampleRecord + SOS_SR_DATA));
  desc.bytes = Read32(sampleRecord + SOS_SR_LENGTH);
  desc.volume = Read32(sampleRecord + SOS_SR_VOLUME);
  desc.rate = Read32(sampleRecord + SOS_SR_RATE);
  int voice = 0;
  const SosError e = Find(driver)->mixer().Start(desc, &voice);
  if (e == SOS_OK && sample != nullptr) *sample = static_cast<SosHandle>(voice);
  return e;
}

SosError sosDIGIStopSample(SosHandle driver, SosHandle sample) {
  if (SosError e = CheckDriver(driver); e != SOS_OK) return e;
  return Find(driver)->mixer().Stop(sample & 0xFF);
}

SosError sosDIGIStopAllSamples(SosHandle driver) {
  if (SosError e = CheckDriver(driver); e != SOS_OK) return e;
  return Find(driver)->mixer().StopAll();
}

uint32_t sosDIGISamplesPlaying(SosHandle driver) {
  Driver* d = Find(driver);
  return d != nullptr ? d->mixer().Playing() : 0;
}

SosError sosDIGIRender(SosHandle driver, int16_t* out, uint32_t frames) {
  if (SosError e = CheckDriver(driver); e != SOS_OK) return e;
  Driver* d = Find(driver);
  if (!d->offline) return SOS_ERR_NO_DRIVER;
  if (out == nullptr && frames != 0) return SOS_ERR_BAD_RECORD;
  d->offline->Render(out, frames);
  return SOS_OK;
}

SosError sosDIGISetTime(SosHandle driver, int64_t dueNs) {
  if (SosError e = CheckDriver(driver); e != SOS_OK) return e;
  Find(driver)->mixer().SetStamp(dueNs == SOS_TIME_NOW ? sos::Mixer::kNoStamp : dueNs);
  return SOS_OK;
}

SosError sosDIGIRenderAt(SosHandle driver, int16_t* out, uint32_t frames, int64_t timeNs) {
  if (SosError e = CheckDriver(driver); e != SOS_OK) return e;
  Driver* d = Find(driver);
  if (!d->offline) return SOS_ERR_NO_DRIVER;
  if (out == nullptr && frames != 0) return SOS_ERR_BAD_RECORD;
  d->offline->RenderAt(out, frames, timeNs);
  return SOS_OK;
}

uint32_t sosDIGIGetLatency(SosHandle driver) {
  Driver* d = Find(driver);
  return d != nullptr ? d->mixer().latencyFrames() : 0;
}

uint32_t sosDIGIGetOutputLatency(SosHandle driver) {
  Driver* d = Find(driver);
  return d != nullptr && d->device ? d->device->OutputLatencyFrames() : 0;
}

SosError sosDIGIGetOutputStatus(SosHandle driver, SosOutputStatus* status) {
  if (SosError e = CheckDriver(driver); e != SOS_OK) return e;
  if (status == nullptr) return SOS_ERR_BAD_RECORD;
  Driver* d = Find(driver);
  if (d->device) {
    d->device->Status(*status);
  } else {
    *status = {};
    status->rate = d->offline->config().outputRate;
  }
  return SOS_OK;
}

const char* sosGetErrorString(SosError error) {
  switch (error & 0xFFFF0000u) {
    case SOS_OK:
      if (error == SOS_OK) return "no error";
      break;
    case SOS_ERR_NOT_INITIALIZED:
      return "call out of order: the system, detection or driver it needs is not initialized";
    case SOS_ERR_ALREADY_INITIALIZED:
      return "already initialized: close it before initializing again";
    case SOS_ERR_NO_DRIVER:
      return "no such driver, or no audio output device for it";
    case SOS_ERR_DEVICE_BUSY:
      return "the audio output device cannot be opened";
    case SOS_ERR_BAD_RECORD:
      return "the record holds values the library cannot use (null, zero rate or length, odd "
             "16-bit length, or an unusable format)";
    case SOS_ERR_BAD_HANDLE:
      return "the handle names no open driver or voice";
    case SOS_ERR_NO_VOICE:
      return "no free voice: all 32 voices are sounding";
    case SOS_ERR_QUEUE_FULL:
      return "the command queue is full: the audio thread has not taken its commands";
    case SOS_ERR_NO_SERVER:
      return "no JACK server is running: start one (qjackctl, or run the program under pw-jack), "
             "or choose SDL's output";
    case SOS_ERR_FORMAT: {
      // Only the main thread calls; the text lives until the next call.
      static char text[96];
      std::snprintf(text, sizeof text,
                    "the driver does not offer the wanted format (it offers 0x%04X)",
                    static_cast<unsigned>(error & 0xFFFF));
      return text;
    }
    case SOS_ERR_LOAD_LIBRARY:
      return "the sound library could not be loaded";
    default:
      break;
  }
  return "unknown error code";
}

}  // extern "C"
