#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Dialog.h"

namespace platform {

// Runs each dialog on a 640 by 480 surface by the next step of a script, which acts on it as
// a user would (clicks, typing, keys); records every dialog as it opened. A dialog the step
// leaves open, or one without a step, is left with Escape (Cancel).
class FakeDialogs final : public DialogLayer {
 public:
  using Step = std::function<void(Dialog&)>;
  struct Shown {
    std::string caption;
    std::vector<DialogItem> items;  // as they were when the dialog opened
    int focus;
    Rect frame;
    int result = 0;
    const DialogItem* Find(int id) const {
      for (const DialogItem& item : items) {
        if (item.id == id) return &item;
      }
      return nullptr;
    }
  };

  int RunModal(Dialog& dialog) override {
    OpenDialog(dialog, surfaceWidth, surfaceHeight);
    shown.push_back({dialog.Caption(), dialog.Items(), dialog.Focus(), dialog.frame});
    const std::size_t index = shown.size() - 1;
    if (!steps.empty()) {
      Step step = std::move(steps.front());
      steps.pop_front();
      step(dialog);
    }
    if (!dialog.Ended()) dialog.Escape();
    shown[index].result = dialog.Ended() ? dialog.Result() : Dialog::kCancel;
    return shown[index].result;
  }

  // A layer for an owner that keeps its own: it runs every dialog through this one.
  std::unique_ptr<DialogLayer> Handle() {
    struct Forward final : DialogLayer {
      explicit Forward(FakeDialogs& to) : to(to) {}
      int RunModal(Dialog& dialog) override { return to.RunModal(dialog); }
      FakeDialogs& to;
    };
    return std::make_unique<Forward>(*this);
  }

  int surfaceWidth = 640, surfaceHeight = 480;
  std::deque<Step> steps;
  std::vector<Shown> shown;
};

}  // namespace platform
