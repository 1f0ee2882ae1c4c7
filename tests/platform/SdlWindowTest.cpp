// The window's wait: it takes what SDL queued, sleeps until a message or the time given, and
// ends early when another thread wakes it. Over SDL's offscreen video (SDL's own wait) and,
// where a display is there, over X11 (a wait on the display's socket).

#include "platform/sdl/SdlWindow.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <SDL_syswm.h>
#include <X11/Xlib.h>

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

// An event that reaches the display's socket while the wait sends the requests made so far is
// read off the socket by that send (Xlib's transport reads what is there while it writes); the
// wait takes it at once instead of sleeping on a socket that stays quiet.
class SdlWindowWaitX11 : public SdlWindowWait {};

TEST_P(SdlWindowWaitX11, TakesAnEventReadWhileItsRequestsAreSent) {
  SDL_Window* sdlWindow = nullptr;
  for (Uint32 id = 1; id < 16 && !sdlWindow; ++id) sdlWindow = SDL_GetWindowFromID(id);
  ASSERT_NE(sdlWindow, nullptr);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(sdlWindow, &info));
  Display* display = info.info.x11.display;

  // Another client exposes the window; its round trip puts the event on our socket.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XEvent expose{};
  expose.xexpose.type = Expose;
  expose.xexpose.window = info.info.x11.window;
  expose.xexpose.width = expose.xexpose.height = 1;
  XSendEvent(other, info.info.x11.window, False, ExposureMask, &expose);
  XSync(other, False);
  XCloseDisplay(other);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  XNoOp(display);  // a request not yet sent
  const auto start = std::chrono::steady_clock::now();
  window->WaitForMessage(2'000'000'000);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(window->PeekMessage());
  EXPECT_EQ(window->GetMessage().kind, platform::Message::paint);
  EXPECT_LT(waited, std::chrono::seconds(1));
}

INSTANTIATE_TEST_SUITE_P(Video, SdlWindowWait, testing::Values("offscreen", "x11"),
                         [](const auto& info) { return std::string(info.param); });
INSTANTIATE_TEST_SUITE_P(Video, SdlWindowWaitX11, testing::Values("x11"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
