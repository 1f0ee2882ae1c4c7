#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Processes.h"
#include "platform/fake/FakeFileSystem.h"

namespace platform {

// A scripted process list; every start and run is recorded with the directory of `files` that
// was current at the time, and fails when its name is in `failingStarts`.
class FakeProcesses final : public Processes {
 public:
  explicit FakeProcesses(const FakeFileSystem& files) : files_(files) {}

  bool CanList() override { return canList; }
  std::optional<std::vector<ProcessEntry>> List() override { return list; }
  int SelfId() override { return self; }
  unsigned UserId() override { return user; }

  bool Start(const std::string& name) override {
    if (journal) journal->push_back("start " + name + " in " + files_.current);
    return !failingStarts.count(name);
  }
  std::optional<ProcessOutcome> RunToEnd(const std::string& name) override {
    if (journal) journal->push_back("run " + name + " in " + files_.current);
    if (failingStarts.count(name)) return std::nullopt;
    return outcome;
  }

  bool canList = true;
  std::optional<std::vector<ProcessEntry>> list = std::vector<ProcessEntry>{};
  int self = 100;
  unsigned user = 1000;
  std::set<std::string> failingStarts;
  ProcessOutcome outcome{0, "Installed.\n"};  // of every program run to its end
  std::vector<std::string>* journal = nullptr;

 private:
  const FakeFileSystem& files_;
};

}  // namespace platform
