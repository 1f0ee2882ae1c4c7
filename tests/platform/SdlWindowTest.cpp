// The window's wait: it takes what SDL queued, sleeps until a message or the time given, and
// ends early when another thread wakes it. Over SDL's offscreen video (SDL's own wait) and,
// where a display is there, over X11 (a wait on the display's socket).

#include "platform/sdl/SdlWindow.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

class SdlWindowWait : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const std::string driver = GetParam();
    if (driver == "x11" && !std::getenv("DISPLAY")) GTEST_SKIP() << "no X display to wait on";
    ::setenv("SDL_VIDEODRIVER", GetParam(), 1);
    ::setenv("DRAVIK_WINDOWED", "1", 1);
    window = platform::SdlWindow::Create("wait");
    ASSERT_NE(window, nullptr);
    while (window->PeekMessage()) window->GetMessage();
    window->WaitForMessage(0);
    while (window->PeekMessage()) window->GetMessage();
  }
  void TearDown() override {
    window.reset();
    SDL_Quit();
  }
  std::unique_ptr<platform::SdlWindow> window;
};

TEST_P(SdlWindowWait, TakesQueuedInputSleepsAndWakes) {
  // A key SDL has queued is taken at once, without sleeping.
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.keysym.sym = SDLK_RETURN;
  key.key.keysym.scancode = SDL_SCANCODE_RETURN;
  SDL_PushEvent(&key);
  window->WaitForMessage(-1);
  ASSERT_TRUE(window->PeekMessage());
  EXPECT_EQ(window->GetMessage().kind, platform::Message::keyDown);

  // A short wait with nothing to take ends by itself.
  window->WaitForMessage(2'000'000);
  EXPECT_FALSE(window->PeekMessage());

  // A wait without a limit ends when another thread wakes it (else the test hangs).
  std::thread waker([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    window->Wake();
  });
  window->WaitForMessage(-1);
  waker.join();
  EXPECT_FALSE(window->PeekMessage());
}

INSTANTIATE_TEST_SUITE_P(Video, SdlWindowWait, testing::Values("offscreen", "x11"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
