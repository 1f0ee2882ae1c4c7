#include "platform/sdl/SdlWindow.h"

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
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");  // sharp pixels

  int width = kMinWidth, height = kMinHeight, scale = 1;
  Uint32 flags = SDL_WINDOW_SHOWN;
  SDL_DisplayMode mode{};
  const bool haveMode = SDL_GetDesktopDisplayMode(0, &mode) == 0;
  if (const char* windowed = std::getenv("DRAVIK_WINDOWED")) {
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
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
  if (!renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  if (!renderer) {
    SDL_DestroyWindow(window);
    return nullptr;
  }
  SDL_RenderSetLogicalSize(renderer, width, height);
  SDL_RenderSetIntegerScale(renderer, SDL_TRUE);
  SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888,
                                           SDL_TEXTUREACCESS_STREAMING, width, height);
  if (!texture) {
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    return nullptr;
  }
  return std::unique_ptr<SdlWindow>(
      new SdlWindow(window, renderer, texture, width, height, refreshMs));
}

SdlWindow::SdlWindow(SDL_Window* window, SDL_Renderer* renderer, SDL_Texture* texture, int width,
                     int height, int refreshMs)
    : window_(window),
      renderer_(renderer),
      texture_(texture),
      surface_(width, height),
      refreshMs_(refreshMs) {
  surface_.Fill(0);  // black until the first picture
  Present();
}

SdlWindow::~SdlWindow() {
  if (waitCursor_) SDL_FreeCursor(waitCursor_);
  SDL_DestroyTexture(texture_);
  SDL_DestroyRenderer(renderer_);
  SDL_DestroyWindow(window_);
}

void SdlWindow::Present() {
  const Rect changed = surface_.TakeChanged();
  if (changed.right > changed.left) {
    const SDL_Rect area{changed.left, changed.top, changed.Width(), changed.Height()};
    const std::uint32_t* first =
        surface_.Pixels().data() + static_cast<std::size_t>(changed.top) * surface_.Width() +
        changed.left;
    SDL_UpdateTexture(texture_, &area, first, surface_.Width() * 4);
    pending_ = true;
  }
  // Drawing happens after every event and engine pass; the display is refreshed at most once
  // per refresh, and only when something changed.
  const std::uint32_t now = SDL_GetTicks();
  if (!pending_ || now - lastPresent_ < static_cast<std::uint32_t>(refreshMs_)) return;
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
  SDL_RenderPresent(renderer_);
  lastPresent_ = now;
  pending_ = false;
}

void SdlWindow::SetWaitCursor(bool wait) {
  if (wait && !waitCursor_) waitCursor_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_WAIT);
  SDL_SetCursor(wait && waitCursor_ ? waitCursor_ : SDL_GetDefaultCursor());
}

void SdlWindow::WaitForMessage(int milliseconds) {
  SDL_Event event;
  const int got = milliseconds < 0 ? SDL_WaitEvent(&event)
                                   : SDL_WaitEventTimeout(&event, milliseconds);
  if (got) Translate(event);
}

void SdlWindow::Pump() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) Translate(event);
}

void SdlWindow::Translate(const SDL_Event& event) {
  Message message;
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      message.kind = event.type == SDL_KEYDOWN ? Message::keyDown : Message::keyUp;
      message.key = VirtualKeyFromSdl(event.key.keysym.sym, event.key.keysym.mod);
      message.keyData = event.key.repeat ? Message::kRepeatBit : 0;
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (event.button.button != SDL_BUTTON_LEFT) return;
      message.kind = event.type == SDL_MOUSEBUTTONUP ? Message::buttonUp
                     : event.button.clicks % 2 == 0 ? Message::doubleClick
                                                    : Message::buttonDown;
      message.x = event.button.x;
      message.y = event.button.y;
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_EXPOSED) {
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

BoxAnswer SdlMessageBoxes::Show(const Window* owner, std::string_view text,
                                std::string_view caption, BoxButtons buttons) {
  const std::string message(text), title(caption);
  const auto* sdlOwner = dynamic_cast<const SdlWindow*>(owner);
  SDL_MessageBoxButtonData yesNo[] = {
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
      {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
  };
  SDL_MessageBoxButtonData ok[] = {
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 1, "OK"}};
  const bool question = buttons == BoxButtons::YesNo;
  SDL_MessageBoxData data{};
  data.flags = question ? SDL_MESSAGEBOX_WARNING : SDL_MESSAGEBOX_INFORMATION;
  data.window = sdlOwner ? sdlOwner->Native() : nullptr;
  data.title = title.c_str();
  data.message = message.c_str();
  data.numbuttons = question ? 2 : 1;
  data.buttons = question ? yesNo : ok;
  int pressed = -1;
  if (SDL_ShowMessageBox(&data, &pressed) != 0) {
    return ConsoleMessageBoxes().Show(owner, text, caption, buttons);
  }
  if (!question) return BoxAnswer::Ok;
  return pressed == 1 ? BoxAnswer::Yes : BoxAnswer::No;
}

}  // namespace platform
