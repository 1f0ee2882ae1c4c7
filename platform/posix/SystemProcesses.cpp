#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string_view>

#include "platform/Processes.h"

extern char** environ;

namespace platform {
namespace {

constexpr unsigned long kKernelThreadFlag = 0x00200000;  // PF_KTHREAD in /proc/PID/stat

bool AllDigits(const char* text) {
  if (!*text) return false;
  for (; *text; ++text) {
    if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
  }
  return true;
}

// Fills the parent and the kernel-thread flag from /proc/PID/stat; false when the process
// has gone. The command name in parentheses may hold spaces and parentheses itself, so the
// fields are counted from the last ')'.
bool ReadStat(const std::string& directory, ProcessEntry& entry) {
  std::ifstream file(directory + "/stat");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(text.substr(close + 1));
  std::string state;
  long pgrp = 0, session = 0, tty = 0, terminalGroup = 0;
  unsigned long flags = 0;
  if (!(fields >> state >> entry.parent >> pgrp >> session >> tty >> terminalGroup >> flags)) {
    return false;
  }
  entry.kernelThread = (flags & kKernelThreadFlag) != 0;
  return true;
}

// The executable's path; a program replaced on disk while it runs (an upgrade) keeps its
// name without the link's " (deleted)" note.
std::string ReadProgram(const std::string& directory) {
  std::string buffer(4096, '\0');
  const ssize_t length = ::readlink((directory + "/exe").c_str(), buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return {};
  buffer.resize(static_cast<std::size_t>(length));
  constexpr std::string_view kDeleted = " (deleted)";
  if (buffer.size() > kDeleted.size() && buffer.ends_with(kDeleted)) {
    buffer.resize(buffer.size() - kDeleted.size());
  }
  return buffer;
}

bool IsExecutableFile(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// The process list of /proc.
class ProcProcesses final : public Processes {
 public:
  bool CanList() override { return ::access("/proc/self/stat", R_OK) == 0; }

  std::optional<std::vector<ProcessEntry>> List() override {
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc) return std::nullopt;
    std::vector<ProcessEntry> processes;
    while (const dirent* item = ::readdir(proc.get())) {
      if (!AllDigits(item->d_name)) continue;
      const std::string directory = std::string("/proc/") + item->d_name;
      ProcessEntry entry;
      entry.id = std::atoi(item->d_name);
      struct stat status {};
      // A process that ends during the walk is left out.
      if (::stat(directory.c_str(), &status) != 0 || !ReadStat(directory, entry)) continue;
      entry.user = status.st_uid;
      entry.program = ReadProgram(directory);
      processes.push_back(std::move(entry));
    }
    return processes;
  }

  int SelfId() override { return static_cast<int>(::getpid()); }
  unsigned UserId() override { return ::getuid(); }

  bool Start(const std::string& name) override {
    posix_spawnattr_t attributes;
    if (::posix_spawnattr_init(&attributes) != 0) return false;
    // A session of its own: the program lives on when the terminal that started the
    // launcher closes.
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    const int error = Spawn(name, child, &attributes, nullptr);
    ::posix_spawnattr_destroy(&attributes);
    return error == 0;
  }

  std::optional<ProcessOutcome> RunToEnd(const std::string& name) override {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    pid_t child = 0;
    const int error = Spawn(name, child, nullptr, &actions);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    ProcessOutcome outcome;
    if (error == 0) {
      char buffer[4096];
      for (;;) {
        const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // What a message box can show; the rest is read and dropped so the program can end.
        if (outcome.output.size() < kMostOutput)
          outcome.output.append(buffer, static_cast<std::size_t>(n));
      }
    }
    ::close(pipeEnds[0]);
    if (error != 0) return std::nullopt;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
      if (errno != EINTR) return std::nullopt;
    }
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (outcome.output.size() > kMostOutput) outcome.output.resize(kMostOutput);
    return outcome;
  }

 private:
  static constexpr std::size_t kMostOutput = 4096;

  // A name without '/' is looked for in the current directory first, then along $PATH.
  static int Spawn(const std::string& name, pid_t& child, const posix_spawnattr_t* attributes,
                   const posix_spawn_file_actions_t* actions) {
    std::string path = name;
    if (name.find('/') == std::string::npos && IsExecutableFile("./" + name)) path = "./" + name;
    std::string argument0 = name;
    char* arguments[] = {argument0.data(), nullptr};
    return path.find('/') != std::string::npos
               ? ::posix_spawn(&child, path.c_str(), actions, attributes, arguments, environ)
               : ::posix_spawnp(&child, path.c_str(), actions, attributes, arguments, environ);
  }
};

}  // namespace

Processes& SystemProcesses() {
  static ProcProcesses processes;
  return processes;
}

}  // namespace platform
