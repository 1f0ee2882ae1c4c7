#include "platform/sdl/SdlWindow.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/Keys.h"

namespace platform {
namespace {

constexpr int kMinWidth = 640;
constexpr int kMinHeight = 480;

}  // namespace

std::unique_ptr<SdlWindow> SdlWindow::Create(const char* title) {
  // The window's own framebuffer (shared memory on X11), not a texture: only the changed
  // rectangles travel to the display.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;

  int width = kMinWidth, height = kMinHeight, scale = 1;
  Uint32 flags = SDL_WINDOW_SHOWN;
  SDL_DisplayMode mode{};
  const bool haveMode = SDL_GetDesktopDisplayMode(0, &mode) == 0;
  const char* windowed = std::getenv("DRAVIK_WINDOWED");
  if (windowed && *windowed) {
    scale = std::clamp(std::atoi(windowed), 1, 4);
  } else {
    flags |= SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_BORDERLESS;
    if (haveMode && mode.w >= kMinWidth && mode.h >= kMinHeight) {
      scale = std::max(1, std::min(mode.w / kMinWidth, mode.h / kMinHeight));
      width = mode.w / scale;
      height = mode.h / scale;
    }
  }
  const int refreshMs = haveMode && mode.refresh_rate > 0 ? 1000 / mode.refresh_rate : 16;

  SDL_Window* window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        width * scale, height * scale, flags);
  if (!window) return nullptr;
  if (!SDL_GetWindowSurface(window)) {
    SDL_DestroyWindow(window);
    return nullptr;
  }
  return std::unique_ptr<SdlWindow>(new SdlWindow(window, width, height, scale, refreshMs));
}

SdlWindow::SdlWindow(SDL_Window* window, int width, int height, int scale, int refreshMs)
    : window_(window), surface_(width, height), scale_(scale), refreshMs_(refreshMs) {
  source_ =
      SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint32_t*>(surface_.Pixels().data()),
                                         width, height, 32, width * 4, SDL_PIXELFORMAT_RGB888);
  Place();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window_, &info) && info.subsystem == SDL_SYSWM_X11) {
    display_ = info.info.x11.display;
    displayFd_ = ConnectionNumber(info.info.x11.display);
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }
  surface_.Fill(0);  // black until the first picture
  PresentNow();
}

SdlWindow::~SdlWindow() {
  if (wakeFd_ >= 0) close(wakeFd_);
  if (waitCursor_) SDL_FreeCursor(waitCursor_);
  SDL_FreeSurface(source_);
  SDL_DestroyWindow(window_);
}

void SdlWindow::Place() {
  int w = 0, h = 0;
  SDL_GetWindowSize(window_, &w, &h);
  offsetX_ = std::max(0, (w - surface_.Width() * scale_) / 2);
  offsetY_ = std::max(0, (h - surface_.Height() * scale_) / 2);
  // A new window surface starts undefined: clear it and show the whole picture again.
  if (SDL_Surface* target = SDL_GetWindowSurface(window_)) {
    SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
  }
  pending_ = {0, 0, surface_.Width(), surface_.Height()};
  lastPresent_ = 0;
}

void SdlWindow::Present() {
  const Rect changed = surface_.TakeChanged();
  if (changed.right > changed.left) {
    pending_ = pending_.right > pending_.left ? Rect{std::min(pending_.left, changed.left),
                                                     std::min(pending_.top, changed.top),
                                                     std::max(pending_.right, changed.right),
                                                     std::max(pending_.bottom, changed.bottom)}
                                              : changed;
  }
  // Drawing happens after every event and engine pass; the display is refreshed at most once
  // per refresh, and only where something changed.
  const std::uint32_t now = SDL_GetTicks();
  if (pending_.right <= pending_.left ||
      now - lastPresent_ < static_cast<std::uint32_t>(refreshMs_)) {
    return;
  }
  SDL_Surface* target = SDL_GetWindowSurface(window_);
  if (!target || !source_) return;
  SDL_Rect from{pending_.left, pending_.top, pending_.Width(), pending_.Height()};
  SDL_Rect to{offsetX_ + pending_.left * scale_, offsetY_ + pending_.top * scale_,
              pending_.Width() * scale_, pending_.Height() * scale_};
  if (scale_ == 1) {
    SDL_BlitSurface(source_, &from, target, &to);
  } else {
    SDL_BlitScaled(source_, &from, target, &to);
  }
  SDL_UpdateWindowSurfaceRects(window_, &to, 1);
  lastPresent_ = now;
  pending_ = {};
}

void SdlWindow::PresentNow() {
  lastPresent_ = SDL_GetTicks() - static_cast<std::uint32_t>(refreshMs_);
  Present();
}

void SdlWindow::SetWaitCursor(bool wait) {
  if (wait && !waitCursor_) waitCursor_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_WAIT);
  SDL_SetCursor(wait && waitCursor_ ? waitCursor_ : SDL_GetDefaultCursor());
}

std::int64_t SdlWindow::PresentDueNs() const {
  if (pending_.right <= pending_.left) return -1;
  const std::uint32_t since = SDL_GetTicks() - lastPresent_;
  const std::uint32_t refresh = static_cast<std::uint32_t>(refreshMs_);
  return since >= refresh ? 0 : std::int64_t{refresh - since} * 1000000;
}

void SdlWindow::WaitForMessage(std::int64_t nanoseconds) {
  if (displayFd_ >= 0) {
    // What SDL queued is taken at once. Then the requests made are sent, so that the pass the
    // sleep wakes for comes on time. Sending may read events off the socket, so they are
    // counted after it: an event read then would never wake the sleep on that socket.
    auto* display = static_cast<Display*>(display_);
    if (Drain() || nanoseconds == 0 || XEventsQueued(display, QueuedAfterFlush) > 0) {
      SDL_PumpEvents();
      Drain();
      return;
    }
    // Sleep on the display's socket to the nanosecond.
    pollfd fds[2] = {{displayFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const timespec timeout{static_cast<time_t>(nanoseconds / 1000000000),
                           static_cast<long>(nanoseconds % 1000000000)};
    const int ready =
        ppoll(fds, wakeFd_ >= 0 ? 2 : 1, nanoseconds < 0 ? nullptr : &timeout, nullptr);
    if (wakeFd_ >= 0 && (fds[1].revents & POLLIN)) {
      std::uint64_t count;
      if (read(wakeFd_, &count, sizeof count) < 0) count = 0;  // nonblocking: nothing lost
    }
    // Woken by the time alone, the display has sent nothing: SDL need not read it. A signal
    // (a failed ppoll) goes through SDL, which turns an interrupt into a quit.
    if (ready == 0) return;
    SDL_PumpEvents();
    Drain();
    return;
  }
  SDL_PumpEvents();
  if (Drain() || nanoseconds == 0) return;
  SDL_Event event;
  const int got = nanoseconds < 0 ? SDL_WaitEvent(&event)
                                  : SDL_WaitEventTimeout(
                                        &event, static_cast<int>((nanoseconds + 999999) / 1000000));
  if (got) {
    Translate(event);
    Drain();
  }
}

void SdlWindow::Wake() {
  if (wakeFd_ >= 0) {
    const std::uint64_t one = 1;
    if (write(wakeFd_, &one, sizeof one) < 0) return;  // the counter is full: awake already
  } else {
    // SDL ends its own wait for an event pushed from any thread.
    SDL_Event event{};
    event.type = SDL_USEREVENT;
    SDL_PushEvent(&event);
  }
}

void SdlWindow::Pump() {
  Drain();
}

bool SdlWindow::Drain() {
  SDL_Event event;
  bool any = false;
  while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
    Translate(event);
    any = true;
  }
  return any;
}

void SdlWindow::Translate(const SDL_Event& event) {
  Message message;
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      message.kind = event.type == SDL_KEYDOWN ? Message::keyDown : Message::keyUp;
      message.key =
          VirtualKeyFromSdl(event.key.keysym.scancode, event.key.keysym.sym, event.key.keysym.mod);
      message.keyData = event.key.repeat ? Message::kRepeatBit : 0;
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (event.button.button != SDL_BUTTON_LEFT) return;
      // Window pixels back to surface pixels.
      message.x = (event.button.x - offsetX_) / scale_;
      message.y = (event.button.y - offsetY_) / scale_;
      if (event.type == SDL_MOUSEBUTTONUP) {
        message.kind = Message::buttonUp;
      } else {
        message.kind = clicks_.Press(message.x, message.y, event.button.timestamp)
                           ? Message::doubleClick
                           : Message::buttonDown;
      }
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        Place();
        return;
      }
      if (event.window.event == SDL_WINDOWEVENT_EXPOSED) {
        pending_ = {0, 0, surface_.Width(), surface_.Height()};
        message.kind = Message::paint;
      } else if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
        message.kind = Message::close;
      } else {
        return;
      }
      break;
    case SDL_QUIT:
      message.kind = Message::close;
      break;
    default:
      return;
  }
  Queue(message);
}

}  // namespace platform
