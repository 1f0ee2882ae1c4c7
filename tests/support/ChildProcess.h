// A process of a test's own, and a wait with a deadline: the tests that start a JACK server or
// the program itself.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// Waits up to `seconds` for `done`.
inline bool WaitFor(const std::function<bool()>& done, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A process of the test's own, ended (and waited for) when it goes.
class Child {
 public:
  // Runs `argv` in `folder` with `env` added to the environment, its output into `log`.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        const std::filesystem::path& folder, const std::filesystem::path& log) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    // A test that dies (a sanitizer's abort) takes its processes with it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(out, 2);
    for (const std::string& pair : env) ::putenv(const_cast<char*>(pair.c_str()));
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ~Child() {
    if (pid_ <= 0) return;
    if (!Ended()) ::kill(pid_, SIGTERM);
    if (!WaitFor([this] { return Ended(); }, 5)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
    }
  }
  bool Ended() {
    if (ended_) return true;
    ended_ = ::waitpid(pid_, &status_, WNOHANG) == pid_;
    return ended_;
  }
  // Sends `signal` to the process (to stop it a while, or let it go on).
  void Signal(int signal) { ::kill(pid_, signal); }
  // Sends `signal` to the process, then waits up to five seconds for it to end.
  bool Kill(int signal) {
    ::kill(pid_, signal);
    return WaitFor([this] { return Ended(); }, 5);
  }
  // Asks the process to end; its exit code, or -1 when it had to be killed or crashed.
  int Stop() {
    ::kill(pid_, SIGTERM);
    if (!WaitFor([this] { return Ended(); }, 10)) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool ended_ = false;
};

}  // namespace testing_support
