// sos_tone: plays a 1 kHz tone for one second through the default audio output
// (SOS_DRIVER_DEVICE) and reports the rate the device gave; a hand check of the device path,
// e.g. with SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/tmp/out.raw.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "soundlib/Rates.h"
#include "soundlib/sos.h"

namespace {

void Put(uint8_t* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

int Fail(const char* what, SosError e) {
  std::fprintf(stderr, "sos_tone: %s: %s\n", what, sosGetErrorString(e));
  return 1;
}

}  // namespace

int main() {
  uint8_t driverRecord[SOS_DRIVER_RECORD_SIZE] = {};
  Put(driverRecord + SOS_DR_ID, SOS_DRIVER_DEVICE, 2);
  Put(driverRecord + SOS_DR_FORMAT, SOS_FORMAT_16BIT | SOS_FORMAT_STEREO, 2);
  Put(driverRecord + SOS_DR_BUFFER_BYTES, 1024, 2);
  if (SosError e = sosDIGIInitSystem(0, "."); e != SOS_OK) return Fail("init system", e);
  SosHandle driver = 0;
  if (SosError e = sosDIGIInitDriver(driverRecord, &driver); e != SOS_OK) {
    return Fail("open device", e);
  }
  uint32_t rate = 0;
  std::memcpy(&rate, driverRecord + SOS_DR_RATE, 4);
  std::printf("device open at %u Hz\n", rate);

  // One second of 1 kHz at the songs' rate, half scale, left at unity and right at
  // half volume.
  constexpr uint32_t kFrames = sos::kSongRate;
  std::vector<uint8_t> block(SOS_SAMPLE_RECORD_SIZE + 2 * kFrames);
  Put(block.data() + SOS_SR_DATA, SOS_SAMPLE_RECORD_SIZE, 4);
  Put(block.data() + SOS_SR_LENGTH, 2 * kFrames, 4);
  Put(block.data() + SOS_SR_VOLUME, 0x40007FFF, 4);
  Put(block.data() + SOS_SR_RATE, sos::kSongRate, 4);
  for (uint32_t i = 0; i < kFrames; ++i) {
    const auto v =
        static_cast<int16_t>(std::lrint(16384 * std::sin(2 * M_PI * 1000.0 * i / sos::kSongRate)));
    Put(block.data() + SOS_SAMPLE_RECORD_SIZE + 2 * i, static_cast<uint16_t>(v), 2);
  }
  SosHandle sample = 0;
  if (SosError e = sosDIGIStartSample(driver, block.data(), &sample); e != SOS_OK) {
    return Fail("start", e);
  }
  while (sosDIGISamplesPlaying(driver) != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a little silence after
  sosDIGIUnInitDriver(driver);
  sosDIGIUnInitSystem();
  std::printf("played 1 s of 1 kHz\n");
  return 0;
}
