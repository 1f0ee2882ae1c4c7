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
};

Processes& SystemProcesses();

}  // namespace platform
