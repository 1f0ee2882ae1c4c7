#pragma once

#include <string_view>

namespace platform {

class Window;  // the program's main window; opaque outside the window layer

enum class BoxButtons { Ok, YesNo };
enum class BoxAnswer { Ok, Yes, No };

// Modal message boxes. `owner` is the window that owns the box, or null for none.
class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  virtual BoxAnswer Show(const Window* owner, std::string_view text, std::string_view caption,
                         BoxButtons buttons) = 0;
};

// Prints every box to standard error and answers OK (or Yes); used before a window exists
// and by the command-line tools.
class ConsoleMessageBoxes final : public MessageBoxes {
 public:
  BoxAnswer Show(const Window* owner, std::string_view text, std::string_view caption,
                 BoxButtons buttons) override;
};

}  // namespace platform
