#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// One running process as the process list shows it.
struct ProcessEntry {
  int id = 0;
  int parent = 0;
  unsigned user = 0;          // the user the process runs as
  bool kernelThread = false;  // a thread of the kernel: no program of its own
  std::string program;        // the executable's path; empty when it cannot be seen
};

// How a program that was run to its end ended.
struct ProcessOutcome {
  int exitCode = 0;    // -1 when a signal ended it
  std::string output;  // what it wrote to standard output and standard error, in order
};

// The running processes, and the start of new ones.
class Processes {
 public:
  virtual ~Processes() = default;
  // True when this system lets the running processes be listed at all.
  virtual bool CanList() = 0;
  // Every running process, or nothing when the list cannot be read.
  virtual std::optional<std::vector<ProcessEntry>> List() = 0;
  // The calling process and the user it runs as.
  virtual int SelfId() = 0;
  virtual unsigned UserId() = 0;
  // Starts `name` as a process of its own that inherits the current directory and outlives
  // the caller. A name without '/' is looked for in the current directory first, then along
  // $PATH. False when no process could be started.
  virtual bool Start(const std::string& name) = 0;
  // Runs `name`, found as Start finds it, in the current directory, and waits for its end;
  // nothing when it could not be started.
  virtual std::optional<ProcessOutcome> RunToEnd(const std::string& name) = 0;
};

Processes& SystemProcesses();

}  // namespace platform
