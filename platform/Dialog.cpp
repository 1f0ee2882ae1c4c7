/*
 * Carries out the user operations on a dialog's controls, held in items_: each checks the
 * control's kind, changes its state, then calls the virtual hooks Changed, Activated or Command
 * that subclasses override. End stores the result; once it is nonzero, Click, Type, Select and
 * Activate do nothing. Free functions turn dialog units into pixels and size and centre the frame,
 * and MessageDialog with Ask builds and runs a dialog of text and buttons.
 */
#include "platform/Dialog.h"

#include <algorithm>
#include <stdexcept>

namespace platform {
namespace {

// Nearest whole pixel of units * base / divisor, halves away from zero.
int Scale(int units, int base, int divisor) {
  // The product is formed in 64 bits, and half the divisor is added to its magnitude before
  // dividing, so halves round away from zero: 10 units across give (60 + 2) / 4 = 15 pixels, 10
  // down (130 + 4) / 8 = 16, and -1 across -((6 + 2) / 4) = -2.
  const long long product = static_cast<long long>(units) * base;
  const long long half = divisor / 2;
  return static_cast<int>(product >= 0 ? (product + half) / divisor
                                       : -((-product + half) / divisor));
}

}  // namespace

int DialogUnitsToPixelsX(int units) {
  return Scale(units, kDialogBaseX, 4);
}

int DialogUnitsToPixelsY(int units) {
  return Scale(units, kDialogBaseY, 8);
}

Rect DialogUnitsToPixels(const Rect& units) {
  return {DialogUnitsToPixelsX(units.left), DialogUnitsToPixelsY(units.top),
          DialogUnitsToPixelsX(units.right), DialogUnitsToPixelsY(units.bottom)};
}

Dialog::Dialog(std::string caption, int width, int height)
    : caption_(std::move(caption)), width_(width), height_(height) {}

// Searches in insertion order, so of two controls with one id the first added is found.
const DialogItem* Dialog::Find(int id) const {
  for (const DialogItem& item : items_) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

const DialogItem& Dialog::Item(int id) const {
  const DialogItem* item = Find(id);
  if (!item) throw std::out_of_range("no dialog item " + std::to_string(id));
  return *item;
}

// Shares Item's lookup and its out_of_range throw; the const_cast only removes the const that
// Item's return type adds.
DialogItem& Dialog::MutableItem(int id) {
  return const_cast<DialogItem&>(Item(id));
}

DialogItem& Dialog::Add(DialogItem item) {
  items_.push_back(std::move(item));
  // The first control that takes the focus has it when the dialog opens.
  if (focus_ == 0 && TakesFocus(items_.back())) focus_ = items_.back().id;
  return items_.back();
}

void Dialog::Opening(int, int) {}

void Dialog::End(int result) {
  result_ = result;
}

void Dialog::Command(int id) {
  switch (id) {
    case kOk:
      if (Accept()) End(kOk);
      break;
    case kCancel:
    case kYes:
    case kNo:
      End(id);
      break;
    default:
      break;
  }
}

void Dialog::Changed(int) {}

void Dialog::Activated(int, int) {}

// A radio click checks it and clears every other radio button, as all form one group. Kinds other
// than radio and button do nothing; the clicked control takes the focus before Command runs.
void Dialog::Click(int id) {
  const DialogItem* item = Find(id);
  if (!item || Ended()) return;
  if (item->kind == DialogItem::radio) {
    for (DialogItem& other : items_) {
      if (other.kind == DialogItem::radio) other.checked = other.id == id;
    }
  } else if (item->kind != DialogItem::button) {
    return;
  }
  focus_ = id;
  Command(id);
}

void Dialog::Type(int id, std::string_view text) {
  const DialogItem* found = Find(id);
  if (!found || found->kind != DialogItem::edit || Ended()) return;
  DialogItem& item = MutableItem(id);
  // The cut counts bytes, not characters; text that equals the content after the cut calls no
  // Changed.
  if (item.limit && text.size() > item.limit) text = text.substr(0, item.limit);
  if (item.text == text) return;
  item.text = std::string(text);
  Changed(id);
}

void Dialog::Select(int id, int index) {
  const DialogItem* found = Find(id);
  if (!found || (found->kind != DialogItem::list && found->kind != DialogItem::combo) || Ended()) {
    return;
  }
  DialogItem& item = MutableItem(id);
  const int count = static_cast<int>(item.entries.size());
  index = count == 0 ? -1 : std::clamp(index, -1, count - 1);
  if (item.selected == index) return;
  item.selected = index;
  Changed(id);
}

void Dialog::Activate(int id, int index) {
  const DialogItem* item = Find(id);
  if (!item || item->kind != DialogItem::list || Ended()) return;
  // Here an index outside the list is ignored, not clamped; Select runs first, so Changed sees the
  // new line before Activated.
  if (index < 0 || index >= static_cast<int>(item->entries.size())) return;
  Select(id, index);
  Activated(id, index);
}

void Dialog::Return() {
  // A focused list wins only while a line is selected; otherwise the first default button in
  // insertion order is pressed, and with none nothing happens.
  if (const DialogItem* focused = Find(focus_);
      focused && focused->kind == DialogItem::list && focused->selected >= 0) {
    Activate(focused->id, focused->selected);
    return;
  }
  for (const DialogItem& item : items_) {
    if (item.kind == DialogItem::button && item.isDefault) {
      PressKeepingFocus(item.id);
      return;
    }
  }
}

// Click moves the focus to the button; restoring it keeps the user where they were when Accept
// refuses.
void Dialog::PressKeepingFocus(int id) {
  const int focus = focus_;
  Click(id);
  focus_ = focus;
}

void Dialog::Escape() {
  // In this order a Yes/No message answers No and an OK message OK; with none of these buttons the
  // dialog ends as Cancel directly.
  for (int id : {kCancel, kNo, kOk}) {
    if (const DialogItem* item = Find(id); item && item->kind == DialogItem::button) {
      PressKeepingFocus(id);
      return;
    }
  }
  End(kCancel);
}

bool Dialog::TakesFocus(const DialogItem& item) const {
  return item.kind != DialogItem::label && item.kind != DialogItem::progress;
}

void Dialog::MoveFocus(int step) {
  std::vector<int> order;
  for (const DialogItem& item : items_) {
    if (TakesFocus(item)) order.push_back(item.id);
  }
  if (order.empty()) return;
  const auto at = std::find(order.begin(), order.end(), focus_);
  const int n = static_cast<int>(order.size());
  // Labels and progress bars are skipped. From a focus outside the order a forward step lands on
  // the first control and a backward one on the last; the double modulo wraps negatives, so with 3
  // controls, 0 stepping -1 gives 2.
  const int from = at == order.end() ? (step > 0 ? -1 : 0) : static_cast<int>(at - order.begin());
  focus_ = order[static_cast<std::size_t>(((from + step) % n + n) % n)];
}

void Dialog::SetFocus(int id) {
  if (const DialogItem* item = Find(id); item && TakesFocus(*item)) focus_ = id;
}

void Dialog::Space() {
  const DialogItem* item = Find(focus_);
  if (item && (item->kind == DialogItem::radio || item->kind == DialogItem::button)) {
    Click(item->id);
  }
}

void OpenDialog(Dialog& dialog, int surfaceWidth, int surfaceHeight) {
  // Client size plus a border on each side and the caption bar: 122 units across become (732 + 2)
  // / 4 = 183, plus 6 = 189 pixels. Opening runs afterwards, so it can read the frame.
  const int width = DialogUnitsToPixelsX(dialog.Width()) + 2 * kDialogBorder;
  const int height =
      DialogUnitsToPixelsY(dialog.Height()) + 2 * kDialogBorder + kDialogCaptionHeight;
  dialog.frame = {0, 0, width, height};
  dialog.Opening(surfaceWidth, surfaceHeight);
}

void CentreDialog(Dialog& dialog, int surfaceWidth, int surfaceHeight) {
  const int width = dialog.frame.Width(), height = dialog.frame.Height();
  dialog.frame.left = (surfaceWidth - width) / 2;
  dialog.frame.top = (surfaceHeight - height) / 2;
  dialog.frame.right = dialog.frame.left + width;
  dialog.frame.bottom = dialog.frame.top + height;
}

namespace {

// Splits on '\n' only: empty text gives one empty line and a trailing newline an empty last one,
// and both count toward the height.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

// A message dialog: the text at the top, the buttons centred below it. Its width follows the
// longest line at about four dialog units a character.
constexpr int kMargin = 8;
constexpr int kLineHeight = 10;
constexpr int kButtonWidth = 50;
constexpr int kButtonHeight = 14;
constexpr int kButtonGap = 6;

int MessageWidth(std::string_view text) {
  std::size_t longest = 0;
  for (std::string_view line : Lines(text)) longest = std::max(longest, line.size());
  // A line counts for at most 90 characters, and the width never drops below two buttons and a
  // gap, 106 units: a 20-character line gives max(80, 106) + 16 = 122.
  const int textWidth = static_cast<int>(std::min<std::size_t>(longest, 90)) * 4;
  return std::max(textWidth, 2 * kButtonWidth + kButtonGap) + 2 * kMargin;
}

int MessageHeight(std::string_view text) {
  // Two lines give 8 + 20 + 8 + 14 + 8 = 58 units.
  return kMargin + static_cast<int>(Lines(text).size()) * kLineHeight + kMargin + kButtonHeight +
         kMargin;
}

}  // namespace

MessageDialog::MessageDialog(std::string_view text, std::string_view caption, BoxButtons buttons)
    : Dialog(std::string(caption), MessageWidth(text), MessageHeight(text)) {
  const int textBottom = kMargin + static_cast<int>(Lines(text).size()) * kLineHeight;
  const int buttonTop = textBottom + kMargin;
  std::vector<std::pair<int, const char*>> keys;
  if (buttons == BoxButtons::YesNo) {
    keys = {{kYes, "Yes"}, {kNo, "No"}};
  } else {
    keys = {{kOk, "OK"}};
  }
  const int count = static_cast<int>(keys.size());
  // One OK button in a 122-unit dialog starts at (122 - 50) / 2 = 36.
  int left = (Width() - count * kButtonWidth - (count - 1) * kButtonGap) / 2;
  for (const auto& [id, name] : keys) {
    DialogItem button{DialogItem::button,
                      id,
                      {left, buttonTop, left + kButtonWidth, buttonTop + kButtonHeight},
                      name};
    button.isDefault = id == keys.front().first;
    Add(std::move(button));
    left += kButtonWidth + kButtonGap;
  }
  Add({DialogItem::label,
       kText,
       {kMargin, kMargin, Width() - kMargin, textBottom},
       std::string(text)});
}

void MessageDialog::Opening(int surfaceWidth, int surfaceHeight) {
  CentreDialog(*this, surfaceWidth, surfaceHeight);
}

BoxAnswer Ask(DialogLayer& layer, std::string_view text, std::string_view caption,
              BoxButtons buttons) {
  MessageDialog dialog(text, caption, buttons);
  const int result = layer.RunModal(dialog);
  // An OK message answers Ok whatever ended it; for a question anything but Yes, the Cancel of a
  // close request included, is No.
  if (buttons == BoxButtons::Ok) return BoxAnswer::Ok;
  return result == Dialog::kYes ? BoxAnswer::Yes : BoxAnswer::No;
}

}  // namespace platform
