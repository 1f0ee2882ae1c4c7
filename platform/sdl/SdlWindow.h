#pragma once

#include <SDL.h>

#include <memory>

#include "platform/DoubleClick.h"
#include "platform/Window.h"
#include "platform/sdl/SdlMessageBoxes.h"  // the boxes the window owns

namespace platform {

// The program's window over SDL: full screen and borderless, or a plain window when the
// environment variable DRAVIK_WINDOWED is set (its value, 1 to 4, is the scale). The surface is
// the display divided by the largest whole factor that still leaves 640 by 480, shown scaled
// up by that factor with sharp pixels; mouse positions come back in surface coordinates.
// Only the changed part of the surface is copied to the window and shown: the level meter
// changes many times a second, the rest of the screen seldom.
class SdlWindow final : public Window {
 public:
  // Null when SDL's video or the window cannot be had.
  static std::unique_ptr<SdlWindow> Create(const char* title);
  ~SdlWindow() override;

  Framebuffer& Surface() override { return surface_; }
  void Present() override;
  void PresentNow() override;
  void SetWaitCursor(bool wait) override;
  std::uint32_t Id() const override { return SDL_GetWindowID(window_); }
  void WaitForMessage(std::int64_t nanoseconds) override;
  std::int64_t PresentDueNs() const override;
  void Wake() override;
  int FrameMs() const override { return refreshMs_; }
  SDL_Window* Native() const { return window_; }

  // For the dialog layer, which draws on the surface through SDL and takes the input while a
  // dialog is up: the surface's pixels as SDL sees them, a point of the window in surface
  // pixels, and the events of the window itself (its size, exposure and close request).
  SDL_Surface* PixelSurface() const { return source_; }
  // The whole number the surface is scaled up by, and where it lies in the window.
  int Scale() const { return scale_; }
  SDL_Point Offset() const { return {offsetX_, offsetY_}; }
  SDL_Point SurfacePoint(int windowX, int windowY) const {
    return {(windowX - offsetX_) / scale_, (windowY - offsetY_) / scale_};
  }
  void TakeWindowEvent(const SDL_Event& event) {
    if (event.type == SDL_WINDOWEVENT || event.type == SDL_QUIT) Translate(event);
  }

 protected:
  void Pump() override;

 private:
  SdlWindow(SDL_Window* window, int width, int height, int scale, int refreshMs);
  void Translate(const SDL_Event& event);
  // Translates what SDL's queue holds, without asking the display; whether there was any.
  bool Drain();
  // Where the surface lies in the window, for a window of its current size.
  void Place();

  SDL_Window* window_;
  Framebuffer surface_;
  SDL_Surface* source_;  // the framebuffer's pixels, as SDL sees them
  int scale_;
  int offsetX_ = 0, offsetY_ = 0;
  int refreshMs_;
  std::uint32_t lastPresent_ = 0;
  Rect pending_;             // changed on the surface, not yet shown
  void* display_ = nullptr;  // the X11 display connection, where the platform has one
  int displayFd_ = -1;       // and its socket
  int wakeFd_ = -1;          // an eventfd that Wake makes readable
  SDL_Cursor* waitCursor_ = nullptr;
  DoubleClick clicks_;
};

}  // namespace platform
