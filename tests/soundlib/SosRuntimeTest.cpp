// libsos9503.so as the program uses it: loaded by name at run time and bound function by
// function, then 32 voices played through the real SDL output (dummy driver) while every
// allocation made off the main thread is counted, and every allocation and lock made inside
// the library's audio callback. The callback must make none.
//
// The callback is found by standing in for SDL_OpenAudioDevice: the test exports its symbols,
// so the library binds to this one, which hands SDL a callback of its own that marks the
// audio thread as inside the library's callback while that runs.
#include <SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "soundlib/sos.h"
#include "tests/soundlib/CallbackCounters.h"
#include "tests/soundlib/SosRecords.h"

namespace {

std::atomic<long> g_callbacks{0};
// While set, the audio thread waits before the library's callback, as a device's thread that
// stopped calling back.
std::atomic<bool> g_hold{false};

SDL_AudioCallback g_libraryCallback = nullptr;

void CountingCallback(void* userdata, Uint8* stream, int length) {
  while (g_hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  t_inCallback = true;
  g_libraryCallback(userdata, stream, length);
  t_inCallback = false;
  g_callbacks.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" SDL_AudioDeviceID SDL_OpenAudioDevice(const char* device, int iscapture,
                                                 const SDL_AudioSpec* desired,
                                                 SDL_AudioSpec* obtained, int allowed_changes) {
  // SDL came with the library, which was loaded with its own scope.
  static const auto real = reinterpret_cast<decltype(&SDL_OpenAudioDevice)>(
      dlsym(dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD), "SDL_OpenAudioDevice"));
  SDL_AudioSpec wanted = *desired;
  g_libraryCallback = wanted.callback;
  wanted.callback = &CountingCallback;
  return real(device, iscapture, &wanted, obtained, allowed_changes);
}

namespace {

struct Sos {
  void* library = nullptr;
  decltype(&sosDIGIInitSystem) initSystem = nullptr;
  decltype(&sosDIGIUnInitSystem) unInitSystem = nullptr;
  decltype(&sosDIGIInitDriver) initDriver = nullptr;
  decltype(&sosDIGIUnInitDriver) unInitDriver = nullptr;
  decltype(&sosDIGIStartSample) start = nullptr;
  decltype(&sosDIGIStopSample) stop = nullptr;
  decltype(&sosDIGIStopAllSamples) stopAll = nullptr;
  decltype(&sosDIGISamplesPlaying) playing = nullptr;
};

template <typename F>
void Bind(void* library, const char* name, F* function) {
  *function = reinterpret_cast<F>(dlsym(library, name));
  EXPECT_NE(*function, nullptr) << name;
}

class SosRuntime : public testing::Test {
 protected:
  // The library stays loaded, as in the program: SDL keeps some state until the process ends.
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    sos_.library = dlopen("libsos9503.so", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(sos_.library, nullptr) << dlerror();
  }
  void TearDown() override {
    if (sos_.library != nullptr) dlclose(sos_.library);
  }
  Sos sos_;
};

TEST_F(SosRuntime, LoadsByNameAndExportsOnlyItsFunctions) {
  const char* names[] = {"sosDIGIDetectInit",      "sosDIGIDetectFindFirst", "sosDIGIDetectUnInit",
                         "sosDIGIInitSystem",      "sosDIGIUnInitSystem",    "sosTIMERInitSystem",
                         "sosTIMERUnInitSystem",   "sosDIGIInitDriver",      "sosDIGIUnInitDriver",
                         "sosDIGISetActiveWindow", "sosDIGIStartSample",     "sosDIGIStopSample",
                         "sosDIGIStopAllSamples",  "sosDIGISamplesPlaying",  "sosGetErrorString",
                         "sosDIGIRender"};
  for (const char* name : names) EXPECT_NE(dlsym(sos_.library, name), nullptr) << name;
  // The mixer inside is not visible from outside.
  EXPECT_EQ(dlsym(sos_.library, "_ZN3sos5Mixer6RenderEPsj"), nullptr);
}

// The counters themselves see an allocation made on another thread, and an allocation and a
// lock made inside the callback.
TEST_F(SosRuntime, CountersSeeAllocationsAndLocks) {
  g_foreignAllocations = 0;
  g_callbackAllocations = 0;
  g_callbackLocks = 0;
  g_counting = true;
  std::thread([] {
    std::vector<int>* volatile v = new std::vector<int>(100);
    delete v;
  }).join();
  g_counting = false;
  EXPECT_GE(g_foreignAllocations.load(), 1);

  g_libraryCallback = [](void*, Uint8*, int) {
    std::vector<int>* volatile v = new std::vector<int>(100);
    delete v;
#if !defined(__SANITIZE_THREAD__)
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&mutex);
    pthread_mutex_unlock(&mutex);
#endif
  };
  CountingCallback(nullptr, nullptr, 0);
  EXPECT_GE(g_callbackAllocations.load(), 1);
#if !defined(__SANITIZE_THREAD__)
  EXPECT_EQ(g_callbackLocks.load(), 1);
#endif
}

TEST_F(SosRuntime, AudioThreadAllocatesNothingWhile32VoicesPlay) {
  Bind(sos_.library, "sosDIGIInitSystem", &sos_.initSystem);
  Bind(sos_.library, "sosDIGIUnInitSystem", &sos_.unInitSystem);
  Bind(sos_.library, "sosDIGIInitDriver", &sos_.initDriver);
  Bind(sos_.library, "sosDIGIUnInitDriver", &sos_.unInitDriver);
  Bind(sos_.library, "sosDIGIStartSample", &sos_.start);
  Bind(sos_.library, "sosDIGIStopSample", &sos_.stop);
  Bind(sos_.library, "sosDIGIStopAllSamples", &sos_.stopAll);
  Bind(sos_.library, "sosDIGISamplesPlaying", &sos_.playing);
  ASSERT_FALSE(HasFailure());

  std::vector<int16_t> pcm(4000);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i * 37) % 2000 - 1000);
  std::vector<sostest::SampleBlock> samples;
  for (int v = 0; v < 32; ++v) {
    samples.push_back(sostest::Sample(pcm.data(), 2 * 4000, 30000 + 1000 * v, 0x10001000));
  }

  ASSERT_EQ(sos_.initSystem(0, "."), SOS_OK);
  auto record = sostest::Driver(SOS_DRIVER_DEVICE, SOS_FORMAT_16BIT | SOS_FORMAT_STEREO);
  SosHandle driver = 0;
  ASSERT_EQ(sos_.initDriver(record.data(), &driver), SOS_OK);

  g_foreignAllocations = 0;
  g_callbackAllocations = 0;
  g_callbackLocks = 0;
  g_callbacks = 0;
  g_counting = true;
  // Starts, stops and natural ends, all while the callback runs: 32 voices, then half of
  // them stopped and started again, then everything left to run out.
  for (int v = 0; v < 32; ++v) {
    SosHandle h = 0;
    ASSERT_EQ(sos_.start(driver, samples[v].record(), &h), SOS_OK);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  for (int v = 0; v < 32; v += 2) ASSERT_EQ(sos_.stop(driver, static_cast<SosHandle>(v)), SOS_OK);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int restarted = 0; restarted < 16 && std::chrono::steady_clock::now() < deadline;) {
    SosHandle h = 0;
    const SosError e = sos_.start(driver, samples[restarted].record(), &h);
    if (e == SOS_OK) {
      ++restarted;
    } else {
      ASSERT_EQ(e, SOS_ERR_NO_VOICE);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  while (sos_.playing(driver) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  g_counting = false;
  EXPECT_EQ(sos_.playing(driver), 0u) << "the voices never ran to their end";
  EXPECT_EQ(g_foreignAllocations.load(), 0);
  EXPECT_GT(g_callbacks.load(), 0) << "the library's callback never ran";
  EXPECT_EQ(g_callbackAllocations.load(), 0);
  EXPECT_EQ(g_callbackLocks.load(), 0);

  EXPECT_EQ(sos_.unInitDriver(driver), SOS_OK);
  EXPECT_EQ(sos_.unInitSystem(), SOS_OK);
}

// A device whose thread stopped calling back (SDL's ALSA thread waits in poll for ever once
// ALSA's JACK plugin has lost its server) is left open at close, never waited for; its thread
// may go on later with what the library left it.
TEST_F(SosRuntime, ClosingAbandonsADeviceThatStoppedCallingBack) {
  Bind(sos_.library, "sosDIGIInitSystem", &sos_.initSystem);
  Bind(sos_.library, "sosDIGIUnInitSystem", &sos_.unInitSystem);
  Bind(sos_.library, "sosDIGIInitDriver", &sos_.initDriver);
  Bind(sos_.library, "sosDIGIUnInitDriver", &sos_.unInitDriver);
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(sos_.initSystem(0, "."), SOS_OK);
  auto record = sostest::Driver(SOS_DRIVER_DEVICE, SOS_FORMAT_16BIT | SOS_FORMAT_STEREO);
  sostest::Put16(&record[SOS_DR_OUTPUT], SOS_OUTPUT_SDL);
  SosHandle driver = 0;
  g_callbacks = 0;
  ASSERT_EQ(sos_.initDriver(record.data(), &driver), SOS_OK);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (g_callbacks.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GT(g_callbacks.load(), 0) << "the device never called back";

  g_hold = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(sos_.unInitDriver(driver), SOS_OK);  // a wait here would hang the test
  g_hold = false;
  const long callbacks = g_callbacks.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_GT(g_callbacks.load(), callbacks) << "the abandoned device's thread went on";
  EXPECT_EQ(sos_.unInitSystem(), SOS_OK);
}

}  // namespace
