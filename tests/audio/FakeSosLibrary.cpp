// A stand-in for the sound library, loaded by the binding tests: it records every call and
// answers as the test sets it up. Built a second time without some functions, to show that
// missing functions stay unbound.

#include <cstring>
#include <string>
#include <vector>

#include "soundlib/sos.h"

// extern "C" with default visibility keeps the names unmangled and exported, so dlsym finds them
// by their plain names.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// Each recorded call in order, as text with its arguments. The tests reach it through
// fakeSosCalls.
std::vector<std::string> calls;
// The driver record as the binding passed it to sosDIGIInitDriver.
std::uint8_t lastRecord[SOS_DRIVER_RECORD_SIZE];
// Written into the record by DetectFindFirst, low byte first. fakeSosAnswer replaces it and the
// next two values.
std::uint16_t capabilities = 0x6B;
std::uint32_t timerResult = 0;
std::uint32_t failDetect = 0;
}  // namespace

EXPORT std::vector<std::string>* fakeSosCalls() {
  return &calls;
}
EXPORT const std::uint8_t* fakeSosDriverRecord() {
  return lastRecord;
}
// Sets what later calls answer. The state stays until changed again.
EXPORT void fakeSosAnswer(std::uint16_t caps, std::uint32_t timer, std::uint32_t detect) {
  capabilities = caps;
  timerResult = timer;
  failDetect = detect;
}

EXPORT SosError sosDIGIDetectInit(uint16_t driverId, const char* directory) {
  calls.push_back("DetectInit " + std::to_string(driverId) + " " + directory);
  return failDetect;
}
EXPORT SosError sosDIGIDetectFindFirst(uint8_t* record) {
  calls.push_back("DetectFindFirst");
  record[SOS_DR_CAPABILITIES] = static_cast<std::uint8_t>(capabilities);
  record[SOS_DR_CAPABILITIES + 1] = static_cast<std::uint8_t>(capabilities >> 8);
  return 0;
}
EXPORT SosError sosDIGIDetectUnInit() {
  calls.push_back("DetectUnInit");
  return 0;
}
EXPORT SosError sosDIGIInitSystem(uint32_t flags, const char* directory) {
  calls.push_back("InitSystem " + std::to_string(flags) + " " + directory);
  return 0x123;  // ignored by the program
}
EXPORT SosError sosDIGIUnInitSystem() {
  calls.push_back("UnInitSystem");
  return 0;
}
EXPORT SosError sosTIMERInitSystem(uint32_t rate) {
  calls.push_back("TimerInit " + std::to_string(rate));
  return timerResult;
}
EXPORT SosError sosTIMERUnInitSystem() {
  calls.push_back("TimerUnInit");
  return 0;
}
EXPORT SosError sosDIGIInitDriver(uint8_t* record, SosHandle* driver) {
  calls.push_back("InitDriver");
  // Copied before the rate bytes are written, so the copy shows only what the binding sent.
  std::memcpy(lastRecord, record, sizeof lastRecord);
  // The low byte 0x44 and high byte 0xAC make 0xAC44.
  record[SOS_DR_RATE] = 0x44;  // 44100
  record[SOS_DR_RATE + 1] = 0xAC;
  *driver = 3;
  return 0;
}
EXPORT SosError sosDIGIUnInitDriver(SosHandle driver) {
  calls.push_back("UnInitDriver " + std::to_string(driver));
  return 0;
}
EXPORT SosError sosDIGISetActiveWindow(SosHandle driver, uint32_t window) {
  calls.push_back("SetActiveWindow " + std::to_string(driver) + " " + std::to_string(window));
  return 0;
}
EXPORT SosError sosDIGIStopAllSamples(SosHandle driver) {
  calls.push_back("StopAllSamples " + std::to_string(driver));
  return 0;
}
// Not logged, so polling leaves the call log unchanged.
EXPORT uint32_t sosDIGISamplesPlaying(SosHandle) {
  return 5;
}
EXPORT SosError sosDIGIStopSample(SosHandle, SosHandle sample) {
  calls.push_back("StopSample " + std::to_string(sample));
  return 0;
}

// A JACK-like output: 48 kHz, 256-frame cycles, 322 frames to the due frame.
EXPORT uint32_t sosDIGIGetLatency(SosHandle) {
  return 322;
}
EXPORT SosError sosDIGIGetOutputStatus(SosHandle, SosOutputStatus* status) {
  *status = {};
  status->output = SOS_OUTPUT_JACK;
  status->rate = 48000;
  status->period = 256;
  return 0;
}

#ifndef FAKE_SOS_PARTIAL
// Ports whose playback latency the server puts at 1000 frames.
EXPORT uint32_t sosDIGIGetOutputLatency(SosHandle) {
  // Only in the full build, like the two functions after it; the partial build leaves them out so
  // the binding finds them missing.
  return 1000;
}
EXPORT SosError sosDIGIStartSample(SosHandle, const uint8_t*, SosHandle* sample) {
  calls.push_back("StartSample");
  *sample = 9;
  return 0;
}
EXPORT const char* sosGetErrorString(SosError error) {
  // Reused on each call, so the returned pointer holds only until the next call.
  static std::string text;
  text = "fake error " + std::to_string(error);
  return text.c_str();
}
#endif
