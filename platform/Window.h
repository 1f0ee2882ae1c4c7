#pragma once

#include <cstdint>
#include <deque>

#include "platform/Framebuffer.h"

namespace platform {

// A message of the program's window, in the order the window receives them.
struct Message {
  enum Kind { keyDown, keyUp, buttonDown, buttonUp, doubleClick, paint, close, quit, midi };
  Kind kind = paint;
  int key = 0;                     // virtual-key code for key messages
  std::uint32_t keyData = 0;       // bit 30: the key was already down (auto-repeat)
  int x = 0, y = 0;                // surface coordinates for button messages
  std::uint8_t midiBytes[3] = {};  // a channel message of a MIDI controller: status and data bytes

  static constexpr std::uint32_t kRepeatBit = 1u << 30;
};

// The program's one window: a surface to draw on, shown scaled on the display, and a message
// queue. Messages the program posts to itself are handled in posting order, before any new
// message from the platform.
class Window {
 public:
  virtual ~Window() = default;

  virtual Framebuffer& Surface() = 0;
  // Shows what changed on the surface; at most once per display refresh.
  virtual void Present() = 0;
  // Shows what changed on the surface at once: before work that blocks the loop.
  virtual void PresentNow() = 0;
  virtual void SetWaitCursor(bool wait) = 0;
  // The id the sound library is given for the window.
  virtual std::uint32_t Id() const = 0;

  // Whether a message waits (takes the platform's new events first when none is queued).
  bool PeekMessage() {
    if (queue_.empty()) Pump();
    return !queue_.empty();
  }
  Message GetMessage() {
    Message message = queue_.front();
    queue_.pop_front();
    return message;
  }
  void PostMessage(const Message& message) { queue_.push_back(message); }
  // Whether a message waits in the queue already, without asking the platform.
  bool HasQueued() const { return !queue_.empty(); }
  // Takes the platform's new events, waiting up to `nanoseconds` (no limit when negative) for
  // one when there is none: the one time per wake the platform is asked.
  virtual void WaitForMessage(std::int64_t nanoseconds) = 0;
  // Ends a wait from any thread: input that arrives off the main thread (and is queued where the
  // loop looks after every wake) calls it.
  virtual void Wake() {}
  // How long until the changes Present held back may be shown, in nanoseconds; negative when
  // none wait.
  virtual std::int64_t PresentDueNs() const { return -1; }
  // Milliseconds between two refreshes of the display.
  virtual int FrameMs() const { return 16; }

 protected:
  // Moves the platform's pending events into the queue, translated; it need not ask the
  // platform for new ones (WaitForMessage does).
  virtual void Pump() = 0;
  void Queue(const Message& message) { queue_.push_back(message); }

 private:
  std::deque<Message> queue_;
};

}  // namespace platform
