#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Image.h"
#include "platform/MessageBox.h"

namespace platform {

// Dialog units, as dialog templates give them: a quarter of the dialog font's average
// character width across and an eighth of its height down. The dialogs keep the base units of
// their 8-point font on a 640 by 480 screen, 6 by 13 pixels, whatever the size of the surface.
constexpr int kDialogBaseX = 6;
constexpr int kDialogBaseY = 13;
// The frame around a dialog's client area: a border on every side and the caption bar.
constexpr int kDialogBorder = 3;
constexpr int kDialogCaptionHeight = 18;

// Dialog units in surface pixels (rounded to the nearest pixel).
int DialogUnitsToPixelsX(int units);
int DialogUnitsToPixelsY(int units);
Rect DialogUnitsToPixels(const Rect& units);

// A control of a dialog, placed in dialog units within the client area.
struct DialogItem {
  enum Kind { label, edit, radio, button, list, combo, progress };
  DialogItem() = default;
  DialogItem(Kind kind, int id, const Rect& place, std::string text = {})
      : kind(kind), id(id), place(place), text(std::move(text)) {}

  Kind kind = label;
  int id = 0;
  Rect place;
  // The label's, button's or radio button's caption; the edit box's content.
  std::string text;
  std::size_t limit = 0;   // an edit box's most characters; 0 for no limit
  bool checked = false;    // a radio button
  bool isDefault = false;  // the button that Return presses
  // A list's or combo box's lines and the selected one (-1 for none).
  std::vector<std::string> entries;
  int selected = -1;
  int percent = 0;  // a progress bar: how much of it is filled, 0 to 100
};

// A modal dialog: its caption, its controls and what it does when the user acts on them. The
// dialog layer draws it and turns the mouse and keyboard into the user operations below; tests
// call them as a user would. The radio buttons of a dialog form one group: a click checks one
// and clears the others.
class Dialog {
 public:
  static constexpr int kOk = 1;
  static constexpr int kCancel = 2;
  static constexpr int kYes = 6;
  static constexpr int kNo = 7;

  // `width` and `height`: the client area in dialog units.
  Dialog(std::string caption, int width, int height);
  virtual ~Dialog() = default;
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  const std::string& Caption() const { return caption_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  const std::vector<DialogItem>& Items() const { return items_; }
  // The control with `id`; null when there is none.
  const DialogItem* Find(int id) const;
  const DialogItem& Item(int id) const;
  // The control that has the keyboard focus (0: none).
  int Focus() const { return focus_; }

  // Where the dialog's frame lies on the surface, in pixels (OpenDialog sets it).
  Rect frame;
  // The dialog opens on a surface of this size; it may move its frame.
  virtual void Opening(int surfaceWidth, int surfaceHeight);
  // Called between the user's actions, several times a second while the dialog is up: a
  // dialog that follows work going on elsewhere shows it here, and may end.
  virtual void Idle() {}

  // What the user does.
  // A click on a button or a radio button.
  void Click(int id);
  // New content of an edit box, cut to its limit.
  void Type(int id, std::string_view text);
  // A line of a list or combo box selected (-1 for none).
  void Select(int id, int index);
  // A line of a list chosen: a double click on it.
  void Activate(int id, int index);
  // Return: chooses the selected line when a list has the focus, else presses the default
  // button.
  void Return();
  // Escape: presses Cancel, or No, or else OK.
  void Escape();
  // Tab and the arrows: the focus moves to the next (or the previous) control that takes it.
  void MoveFocus(int step);
  void SetFocus(int id);
  // Space: checks the radio button or presses the button that has the focus.
  void Space();

  bool Ended() const { return result_ != 0; }
  int Result() const { return result_; }

 protected:
  DialogItem& Add(DialogItem item);
  DialogItem& MutableItem(int id);
  void End(int result);

  // A button pressed or a radio button clicked (it is checked already). OK ends the dialog
  // when Accept agrees; Cancel, Yes and No end it.
  virtual void Command(int id);
  // OK was pressed: true ends the dialog.
  virtual bool Accept() { return true; }
  // A list's or combo box's selection changed, or an edit box's text.
  virtual void Changed(int id);
  // A list's line was chosen.
  virtual void Activated(int id, int index);

 private:
  bool TakesFocus(const DialogItem& item) const;
  // Return and Escape press their button where the focus is.
  void PressKeepingFocus(int id);

  std::string caption_;
  int width_, height_;
  std::vector<DialogItem> items_;
  int focus_ = 0;
  int result_ = 0;
};

// Runs dialogs over the program's window. While one is up it has every key and click; the
// program's window is not drawn otherwise, and its engine gets no idle time.
class DialogLayer {
 public:
  virtual ~DialogLayer() = default;
  // Shows `dialog` and takes the user's input until it ends; answers its result. A request to
  // close the program ends the dialog as Cancel and is kept for the window.
  virtual int RunModal(Dialog& dialog) = 0;
};

// A message with OK, or a question with Yes and No, shown by the dialog layer over whatever
// dialog is up. Escape answers No, or OK.
BoxAnswer Ask(DialogLayer& layer, std::string_view text, std::string_view caption,
              BoxButtons buttons);

// The dialog shown by Ask.
class MessageDialog final : public Dialog {
 public:
  static constexpr int kText = 65535;
  MessageDialog(std::string_view text, std::string_view caption, BoxButtons buttons);
  void Opening(int surfaceWidth, int surfaceHeight) override;
};

// What every dialog layer does as a dialog opens on a surface of the given size: the frame
// takes the size of the client area with its border and caption bar, at the top left, and the
// dialog's Opening may move it.
void OpenDialog(Dialog& dialog, int surfaceWidth, int surfaceHeight);

// Moves the dialog's frame to the middle of the surface: left := (surface width - frame
// width) / 2, top likewise, integer division; its size stays.
void CentreDialog(Dialog& dialog, int surfaceWidth, int surfaceHeight);

}  // namespace platform
