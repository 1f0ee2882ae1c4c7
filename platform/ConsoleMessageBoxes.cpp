/*
 * Message boxes for a console: writes "caption: text" to standard error and answers without asking
 * anyone.
 */
#include <cstdio>

#include "platform/MessageBox.h"

namespace platform {

BoxAnswer ConsoleMessageBoxes::Show(const Window*, std::string_view text, std::string_view caption,
                                    BoxButtons buttons) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
               static_cast<int>(text.size()), text.data());
  // A question always counts as Yes; anything else as OK.
  return buttons == BoxButtons::YesNo ? BoxAnswer::Yes : BoxAnswer::Ok;
}

}  // namespace platform
