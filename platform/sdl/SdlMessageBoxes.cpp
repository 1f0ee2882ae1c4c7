#include "platform/sdl/SdlMessageBoxes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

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

// The program's child processes, from /proc: each process's parent is its stat's fourth field,
// after the name in parentheses.
std::vector<pid_t> Children() {
  std::vector<pid_t> children;
  DIR* proc = opendir("/proc");
  if (!proc) return children;
  const pid_t self = getpid();
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const std::size_t name = line.rfind(')');
    if (name == std::string::npos) continue;
    std::istringstream fields(line.substr(name + 1));
    std::string state;
    long parent = 0;
    if (fields >> state >> parent && parent == self) children.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return children;
}

// What a box answers when SDL could not show it (there is no display); else the button's id.
constexpr int kNotShown = 1 << 30;

bool IsInput(Uint32 type) {
  return (type >= SDL_KEYDOWN && type <= SDL_MOUSEWHEEL) ||
         (type >= SDL_JOYAXISMOTION && type <= SDL_MULTIGESTURE);
}

}  // namespace

std::optional<int> RunUntilTerminated(const std::function<int()>& show) {
  int termination[2], done[2];
  if (pipe2(termination, O_CLOEXEC | O_NONBLOCK) != 0) return show();
  if (pipe2(done, O_CLOEXEC) != 0) {
    close(termination[0]);
    close(termination[1]);
    return show();
  }
  terminationPipe = termination[1];
  struct sigaction handler = {};
  struct sigaction oldTerm = {};
  struct sigaction oldInt = {};
  handler.sa_handler = OnTermination;
  sigemptyset(&handler.sa_mask);
  sigaction(SIGTERM, &handler, &oldTerm);
  sigaction(SIGINT, &handler, &oldInt);

  // The box is a child process (SDL shows its boxes so): on a termination request it is
  // killed, and the wait for it ends. Children that were there before are left alone.
  const std::vector<pid_t> before = Children();
  std::atomic<bool> terminated{false};
  std::thread watcher([&] {
    pollfd fds[2] = {{termination[0], POLLIN, 0}, {done[0], POLLIN, 0}};
    while (!terminated) {
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
      if (fds[0].revents & POLLIN) terminated = true;
    }
    // Until the box is gone: it may be started only now.
    do {
      for (pid_t child : Children()) {
        if (std::find(before.begin(), before.end(), child) == before.end()) kill(child, SIGKILL);
      }
    } while (poll(&fds[1], 1, 20) == 0);
  });
  const int shown = show();
  const char byte = 1;
  if (write(done[1], &byte, 1) < 0) {
    // A fresh pipe takes a byte.
  }
  watcher.join();
  sigaction(SIGTERM, &oldTerm, nullptr);
  sigaction(SIGINT, &oldInt, nullptr);
  terminationPipe = -1;
  for (int fd : {termination[0], termination[1], done[0], done[1]}) close(fd);
  if (terminated) return std::nullopt;
  return shown;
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
