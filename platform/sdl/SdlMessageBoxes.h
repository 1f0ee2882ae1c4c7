#pragma once

#include <SDL.h>

#include <functional>
#include <optional>
#include <vector>

#include "platform/MessageBox.h"

namespace platform {

// Message boxes over SDL; where SDL cannot show one (no display), the box goes to standard
// error and is answered OK, or Yes. Each box is modal and keeps two promises:
// - what is typed or clicked while it is up was meant for it, and never reaches the program
//   (the releases of keys and buttons held when it opened excepted, so that none stays held);
// - a termination request (SIGTERM, SIGINT) ends it at once, answered No (or OK), and the
//   close request it leaves in SDL's queue ends the program. Once such a request waits, no
//   further box is shown.
class SdlMessageBoxes final : public MessageBoxes {
 public:
  BoxAnswer Show(const Window* owner, std::string_view text, std::string_view caption,
                 BoxButtons buttons) override;
};

// What was held and queued as a box opened. DropInputSince then removes from SDL's queue the
// input that came while the box was up.
class InputBeforeBox {
 public:
  InputBeforeBox();
  void DropInputSince() const;

 private:
  int queued_ = 0;
  std::vector<Uint8> keys_;  // by scancode: held
  Uint32 buttons_ = 0;
};

// Runs `show`, which shows a box, and answers what it answered, or nothing when a termination
// request came first. A box that blocks the program's thread cannot be ended from it, but SDL
// shows its boxes in a child process and waits for it: on the request the children the box
// started are killed, and the wait ends. The signal handlers there were before are back when
// it returns.
std::optional<int> RunUntilTerminated(const std::function<int()>& show);

}  // namespace platform
