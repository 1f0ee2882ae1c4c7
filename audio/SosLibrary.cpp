/*
 * Loads the sound library with dlopen and binds each of its functions by name, then drives it as
 * the program's SoundSystem. StartUp runs the library's sequence: driver detection, system and
 * timer start-up, a capability check, then a little-endian driver record filled in field by field
 * and handed to the driver's initialisation. Every library call goes through Call, so a missing
 * function answers kUnbound instead of crashing, and the playing calls answer
 * SOS_ERR_NOT_INITIALIZED until StartUp has succeeded and after ShutDown.
 */
#include "audio/SosLibrary.h"

#include <dlfcn.h>

#include <cstring>
#include <type_traits>

namespace {

// The driver record is little-endian: low byte first, whatever the host's order.
void Put16(std::uint8_t* record, std::size_t offset, std::uint16_t value) {
  record[offset] = static_cast<std::uint8_t>(value);
  record[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::uint8_t* record, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) record[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint16_t Get16(const std::uint8_t* record, std::size_t offset) {
  return static_cast<std::uint16_t>(record[offset] | record[offset + 1] << 8);
}

std::uint32_t Get32(const std::uint8_t* record, std::size_t offset) {
  return std::uint32_t{record[offset]} | std::uint32_t{record[offset + 1]} << 8 |
         std::uint32_t{record[offset + 2]} << 16 | std::uint32_t{record[offset + 3]} << 24;
}

}  // namespace

// Only the first call tries to load; later calls just report whether that load worked, without
// trying again.
bool SosLibrary::Bind() {
  if (useCount_ > 0) return handle_ != nullptr;
  ++useCount_;
  handle_ = dlopen(libraryName_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) return false;
  // dlsym gives null for a name the library lacks, which leaves that pointer unbound for Call to
  // answer kUnbound.
  auto bind = [this](auto& pointer, const char* name) {
    pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(dlsym(handle_, name));
  };
  bind(f_.detectInit, "sosDIGIDetectInit");
  bind(f_.detectFindFirst, "sosDIGIDetectFindFirst");
  bind(f_.detectUnInit, "sosDIGIDetectUnInit");
  bind(f_.initSystem, "sosDIGIInitSystem");
  bind(f_.unInitSystem, "sosDIGIUnInitSystem");
  bind(f_.timerInitSystem, "sosTIMERInitSystem");
  bind(f_.timerUnInitSystem, "sosTIMERUnInitSystem");
  bind(f_.initDriver, "sosDIGIInitDriver");
  bind(f_.unInitDriver, "sosDIGIUnInitDriver");
  bind(f_.setActiveWindow, "sosDIGISetActiveWindow");
  bind(f_.startSample, "sosDIGIStartSample");
  bind(f_.stopSample, "sosDIGIStopSample");
  bind(f_.stopAllSamples, "sosDIGIStopAllSamples");
  bind(f_.samplesPlaying, "sosDIGISamplesPlaying");
  bind(f_.getErrorString, "sosGetErrorString");
  bind(f_.render, "sosDIGIRender");
  bind(f_.setTime, "sosDIGISetTime");
  bind(f_.renderAt, "sosDIGIRenderAt");
  bind(f_.outputStatus, "sosDIGIGetOutputStatus");
  bind(f_.getLatency, "sosDIGIGetLatency");
  bind(f_.getOutputLatency, "sosDIGIGetOutputLatency");
  return true;
}

std::string SosLibrary::ErrorText(std::uint32_t error) const {
  if (error == kLoadFailed) {
    return "The sound library (" + libraryName_ + ") could not be loaded.";
  }
  if (error == kUnbound || !f_.getErrorString) {
    return "The sound library lacks a function the program needs.";
  }
  const char* text = f_.getErrorString(error);
  // A null text from the library becomes an empty string.
  return text ? text : "";
}

bool SosLibrary::StartUp(std::uint16_t driverId, std::uint8_t formatA, std::uint8_t formatB,
                         std::uint32_t window, std::string& errorText) {
  if (running_) return true;
  Bind();
  // Without the library nothing may be called: every step fails as the load did.
  auto fail = [&](std::uint32_t error) {
    // With no library handle, every failure is reported as the failed load, whatever code the step
    // produced.
    errorText = ErrorText(handle_ ? error : kLoadFailed);
    return false;
  };
  if (!handle_) return fail(kLoadFailed);

  // Zeroed so every field StartUp does not set reaches the driver as zero; detectFindFirst fills
  // in the rest, the capabilities included.
  std::uint8_t record[SOS_DRIVER_RECORD_SIZE] = {};
  if (std::uint32_t e = Call(f_.detectInit, driverId, kDriverDirectory)) return fail(e);
  if (std::uint32_t e = Call(f_.detectFindFirst, record)) return fail(e);
  if (std::uint32_t e = Call(f_.detectUnInit)) return fail(e);
  // The system start-up's result is not checked; only the timer's decides.
  Call(f_.initSystem, 0u, kDriverDirectory);
  const std::uint32_t timer = Call(f_.timerInitSystem, 0u);
  // A nonzero timer result passes only when its upper 16 bits equal 1; otherwise StartUp fails
  // with an empty text rather than the library's.
  if (timer != 0 && (timer >> 16) != 1) {
    errorText.clear();
    return false;
  }

  // formatA 1 asks for 16-bit and formatB 1 for stereo, any other value for 8-bit and mono, so (1,
  // 1) wants SOS_FORMAT_PCM | SOS_FORMAT_16BIT | SOS_FORMAT_STEREO.
  const std::uint16_t wanted = SOS_FORMAT_PCM |
                               (formatA == 1 ? SOS_FORMAT_16BIT : SOS_FORMAT_8BIT) |
                               (formatB == 1 ? SOS_FORMAT_STEREO : SOS_FORMAT_MONO);
  const std::uint16_t capabilities = Get16(record, SOS_DR_CAPABILITIES);
  // Every wanted bit must be among the driver's; the error carries the driver's capabilities with
  // SOS_ERR_FORMAT.
  if ((capabilities & wanted) != wanted) return fail(SOS_ERR_FORMAT | capabilities);

  Put16(record, SOS_DR_ID, driverId);
  Put16(record, SOS_DR_FORMAT, wanted);
  Put32(record, SOS_DR_WINDOW, window);
  Put32(record, SOS_DR_WINDOW2, window);
  // A 16-bit driver asks for 250 ms of latency, any other for 120.
  Put16(record, SOS_DR_LATENCY_MS, formatA == 1 ? 250 : 120);
  Put16(record, SOS_DR_BITS, 16);
  Put16(record, SOS_DR_VOICE_BITS, 12);
  Put16(record, SOS_DR_BUFFER_BYTES, 1024);
  Put16(record, SOS_DR_FLAGS, 1);
  // The output chosen by ChooseOutput takes effect here, which is why a change waits for the next
  // start-up.
  Put16(record, SOS_DR_OUTPUT, output_);
  SosHandle driver = 0;
  if (std::uint32_t e = Call(f_.initDriver, record, &driver)) return fail(e);
  Call(f_.setActiveWindow, driver, window);
  // Driver and rate are kept only once initialisation has succeeded, and the rate is read back
  // from the record the driver filled.
  driver_ = driver;
  outputRate_ = Get32(record, SOS_DR_RATE);
  running_ = true;
  return true;
}

bool SosLibrary::ShutDown() {
  if (!running_) return true;
  Call(f_.stopAllSamples, driver_);
  Call(f_.setActiveWindow, driver_, 0u);
  // When the driver refuses to shut down, running_ stays true so a later ShutDown can try again.
  if (Call(f_.unInitDriver, driver_) != 0) return false;
  Call(f_.timerUnInitSystem);
  Call(f_.unInitSystem);
  running_ = false;
  return true;
}

std::uint32_t SosLibrary::SamplesPlaying() {
  // Called directly instead of through Call, so an unbound function counts as no samples playing
  // rather than kUnbound.
  if (!running_ || !f_.samplesPlaying) return 0;
  return f_.samplesPlaying(driver_);
}

std::uint32_t SosLibrary::StartSample(const std::uint8_t* record, std::uint16_t& handle) {
  if (!running_) return SOS_ERR_NOT_INITIALIZED;
  return Call(f_.startSample, driver_, record, &handle);
}

std::uint32_t SosLibrary::StopSample(std::uint16_t handle) {
  if (!running_) return SOS_ERR_NOT_INITIALIZED;
  return Call(f_.stopSample, driver_, handle);
}

void SosLibrary::SetDueTime(std::int64_t dueNs) {
  if (running_) Call(f_.setTime, driver_, dueNs);
}

bool SosLibrary::OutputStatus(SosOutputStatus& status) const {
  return running_ && Call(f_.outputStatus, driver_, &status) == SOS_OK;
}

std::int64_t SosLibrary::HeardAfterNs() {
  SosOutputStatus status{};
  if (!f_.getLatency || !OutputStatus(status) || status.rate == 0) return 0;
  // Without the output-latency function the output's own period stands for it, one block.
  const std::uint32_t output = f_.getOutputLatency ? f_.getOutputLatency(driver_) : status.period;
  const std::uint64_t frames = std::uint64_t{f_.getLatency(driver_)} + output;
  // Frames become nanoseconds in 64 bits: 512 frames of library latency plus 256 of output at
  // 48000 Hz give 768 × 1000000000 / 48000 = 16000000 ns.
  return static_cast<std::int64_t>(frames * 1000000000 / status.rate);
}

bool SosLibrary::OutputLost() {
  SosOutputStatus status{};
  return OutputStatus(status) && status.lost != 0;
}

std::uint32_t SosLibrary::Render(std::int16_t* out, std::uint32_t frames) {
  if (!running_) return SOS_ERR_NOT_INITIALIZED;
  return Call(f_.render, driver_, out, frames);
}

std::uint32_t SosLibrary::RenderAt(std::int16_t* out, std::uint32_t frames, std::int64_t timeNs) {
  if (!running_) return SOS_ERR_NOT_INITIALIZED;
  return Call(f_.renderAt, driver_, out, frames, timeNs);
}

SosLibrary& ProgramSoundLibrary() {
  // Never destroyed: the library stays loaded until the process ends.
  static auto* library = new SosLibrary;
  return *library;
}
