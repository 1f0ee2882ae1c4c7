#pragma once

#include <SDL.h>

#include <functional>
#include <vector>

#include "platform/Dialog.h"
#include "platform/sdl/SdlWindow.h"

struct ImGuiContext;

namespace platform {

// Dialogs drawn with Dear ImGui into the window's own surface, through SDL's software renderer,
// over whatever the program drew there: they show in full screen too, at the surface's whole-
// number scale. While a dialog is up it has every key and click: Tab and the arrows move the
// focus (Left and Right move the caret in an edit box, Up and Down the selection in a list),
// Space checks a radio button or presses a button, Return presses the default button (or
// chooses the selected line of a list), Escape cancels. The surface under the dialog is put
// back when it closes. ImGui starts with the first dialog.
class SdlDialogs final : public DialogLayer {
 public:
  explicit SdlDialogs(SdlWindow& window) : window_(window) {}
  ~SdlDialogs() override;
  SdlDialogs(const SdlDialogs&) = delete;
  SdlDialogs& operator=(const SdlDialogs&) = delete;

  int RunModal(Dialog& dialog) override;

 private:
  bool Start();
  // One input event; a close request escapes every open dialog.
  void Take(Dialog& dialog, const SDL_Event& event);
  void Key(Dialog& dialog, const SDL_Event& event);
  void FocusEdit(Dialog& dialog, SDL_Surface* saved);
  // Draws the dialog over the saved surface and shows it.
  void Frame(Dialog& dialog, SDL_Surface* saved);
  // The dialog's frame and its controls, one painter for each kind of control; the clicks and
  // typing a painter sees go to `actions_`.
  struct Control;
  void Draw(Dialog& dialog);
  static void DrawLabel(const Control& control);
  void DrawEdit(Dialog& dialog, const Control& control);
  void DrawRadio(Dialog& dialog, const Control& control);
  void DrawButton(Dialog& dialog, const Control& control);
  void DrawList(Dialog& dialog, const Control& control);
  void DrawCombo(Dialog& dialog, const Control& control);
  static void DrawProgress(const Control& control);

  SdlWindow& window_;
  ImGuiContext* context_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  bool started_ = false, failed_ = false;
  int depth_ = 0;         // dialogs open, one over the other
  int dialogsShown_ = 0;  // a serial number for each dialog
  int serial_ = 0;        // the dialog drawn now
  bool closing_ = false;  // the program is to close: every open dialog is escaped
  float mouseX_ = -1, mouseY_ = -1;
  bool mouseDown_ = false;
  int editRequest_ = 0;      // the edit box to get ImGui's keyboard focus with the next frame
  bool editActive_ = false;  // the focused edit box has ImGui's keyboard focus
  bool scrollToSelection_ = false;
  SDL_Rect drawn_{};  // the part of the surface the last frame drew on
  // When the window shows the surface scaled up, the dialogs are drawn at the window's own
  // resolution, their font as large as the scale makes it: on this picture of the surface
  // scaled up, which is copied into the window, while the surface itself keeps what is under
  // them. At a scale of 1 they are drawn on the surface.
  int scale_ = 1;
  SDL_Surface* scaled_ = nullptr;
  // Copies the part `rect` (in surface pixels) of the scaled picture into the window.
  void ShowScaled(const SDL_Rect& rect);
  // What the clicks and typing of a frame do: done after the frame, so that no control
  // changes while it is drawn.
  std::vector<std::function<void()>> actions_;
};

}  // namespace platform
