#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/MessageBox.h"

namespace platform {

// Records every box and answers from a script; with the script empty it answers OK, or Yes
// to a question. Boxes are also written to `journal` when one is given, in order with other
// fakes' calls.
class FakeMessageBoxes final : public MessageBoxes {
 public:
  struct Box {
    bool owned;
    std::string text;
    std::string caption;
    BoxButtons buttons;
  };

  BoxAnswer Show(const Window* owner, std::string_view text, std::string_view caption,
                 BoxButtons buttons) override {
    shown.push_back({owner != nullptr, std::string(text), std::string(caption), buttons});
    if (journal) journal->push_back("box " + std::string(text));
    if (!answers.empty()) {
      BoxAnswer answer = answers.front();
      answers.pop_front();
      return answer;
    }
    return buttons == BoxButtons::YesNo ? BoxAnswer::Yes : BoxAnswer::Ok;
  }

  std::vector<Box> shown;
  std::deque<BoxAnswer> answers;
  std::vector<std::string>* journal = nullptr;
};

}  // namespace platform
