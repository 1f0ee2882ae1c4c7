#include "platform/sdl/SdlMessageBoxes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/sdl/SdlWindow.h"

namespace platform {
namespace {

// The write end of the pipe a termination request is reported through while a box is up.
std::atomic<int> terminationPipe{-1};

void OnTermination(int) {
  const int saved = errno;
  const char byte = 1;
  if (write(terminationPipe.load(), &byte, 1) < 0) {
    // Full: the request is reported already.
  }
  errno = saved;
}

bool ReadAll(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = read(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The box's answer from the child: the button pressed, or this when SDL could not show it.
constexpr int kNotShown = 1 << 30;

bool IsInput(Uint32 type) {
  return (type >= SDL_KEYDOWN && type <= SDL_MOUSEWHEEL) ||
         (type >= SDL_JOYAXISMOTION && type <= SDL_MULTIGESTURE);
}

}  // namespace

std::optional<int> RunUntilTerminated(const std::function<int()>& show) {
  int answer[2], termination[2];
  if (pipe2(answer, O_CLOEXEC) != 0) return show();
  if (pipe2(termination, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(answer[0]);
    close(answer[1]);
    return show();
  }
  terminationPipe = termination[1];
  struct sigaction handler {
  }, oldTerm{}, oldInt{};
  handler.sa_handler = OnTermination;
  sigemptyset(&handler.sa_mask);
  sigaction(SIGTERM, &handler, &oldTerm);
  sigaction(SIGINT, &handler, &oldInt);

  std::optional<int> result;
  const pid_t child = fork();
  if (child == 0) {
    // A group of its own, so that whatever the box starts goes with it.
    setpgid(0, 0);
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_IGN);  // a Ctrl+C on the terminal is the program's to take
    const int shown = show();
    const bool written = write(answer[1], &shown, sizeof shown) == sizeof shown;
    _exit(written ? 0 : 1);
  }
  close(answer[1]);
  if (child < 0) {
    result = show();
  } else {
    setpgid(child, child);
    pollfd fds[2] = {{answer[0], POLLIN, 0}, {termination[0], POLLIN, 0}};
    bool terminated = false;
    while (true) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents & POLLIN) {
        terminated = true;
        break;
      }
      if (fds[0].revents) break;
    }
    int shown = 0;
    if (terminated) {
      kill(-child, SIGKILL);
      kill(child, SIGKILL);
    } else if (ReadAll(answer[0], &shown, sizeof shown)) {
      result = shown;
    } else {
      result = kNotShown;
    }
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  sigaction(SIGTERM, &oldTerm, nullptr);
  sigaction(SIGINT, &oldInt, nullptr);
  terminationPipe = -1;
  close(answer[0]);
  close(termination[0]);
  close(termination[1]);
  return result;
}

InputBeforeBox::InputBeforeBox() {
  SDL_PumpEvents();
  queued_ = SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
  if (queued_ < 0) queued_ = 0;
  int count = 0;
  const Uint8* keys = SDL_GetKeyboardState(&count);
  keys_.assign(keys, keys + count);
  buttons_ = SDL_GetMouseState(nullptr, nullptr);
}

void InputBeforeBox::DropInputSince() const {
  SDL_PumpEvents();
  std::vector<SDL_Event> events;
  SDL_Event event;
  while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
    events.push_back(event);
  }
  std::vector<SDL_Event> kept;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const SDL_Event& e = events[i];
    bool keep = static_cast<int>(i) < queued_ || !IsInput(e.type);
    if (e.type == SDL_KEYUP) {
      const auto code = static_cast<std::size_t>(e.key.keysym.scancode);
      keep = keep || (code < keys_.size() && keys_[code]);
    } else if (e.type == SDL_MOUSEBUTTONUP) {
      keep = keep || (buttons_ & SDL_BUTTON(e.button.button)) != 0;
    }
    if (keep) kept.push_back(e);
  }
  if (!kept.empty()) {
    SDL_PeepEvents(kept.data(), static_cast<int>(kept.size()), SDL_ADDEVENT, SDL_FIRSTEVENT,
                   SDL_LASTEVENT);
  }
}

BoxAnswer SdlMessageBoxes::Show(const Window* owner, std::string_view text,
                                std::string_view caption, BoxButtons buttons) {
  const bool question = buttons == BoxButtons::YesNo;
  const BoxAnswer cancel = question ? BoxAnswer::No : BoxAnswer::Ok;
  const bool video = SDL_WasInit(SDL_INIT_VIDEO) != 0;
  // The program is ending: no box holds it up.
  if (video) SDL_PumpEvents();
  if (video && SDL_HasEvent(SDL_QUIT)) return cancel;

  const std::string message(text), title(caption);
  const auto* sdlOwner = dynamic_cast<const SdlWindow*>(owner);
  SDL_MessageBoxButtonData yesNo[] = {
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
      {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
  };
  SDL_MessageBoxButtonData ok[] = {
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 1, "OK"}};
  SDL_MessageBoxData data{};
  data.flags = question ? SDL_MESSAGEBOX_WARNING : SDL_MESSAGEBOX_INFORMATION;
  data.window = sdlOwner ? sdlOwner->Native() : nullptr;
  data.title = title.c_str();
  data.message = message.c_str();
  data.numbuttons = question ? 2 : 1;
  data.buttons = question ? yesNo : ok;

  std::optional<InputBeforeBox> before;
  if (video) before.emplace();
  const std::optional<int> pressed = RunUntilTerminated([&data] {
    int button = -1;
    return SDL_ShowMessageBox(&data, &button) == 0 ? button : kNotShown;
  });
  if (before) before->DropInputSince();
  if (!pressed) {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    if (video) SDL_PushEvent(&quit);
    return cancel;
  }
  if (*pressed == kNotShown) return ConsoleMessageBoxes().Show(owner, text, caption, buttons);
  if (!question) return BoxAnswer::Ok;
  return *pressed == 1 ? BoxAnswer::Yes : BoxAnswer::No;
}

}  // namespace platform
