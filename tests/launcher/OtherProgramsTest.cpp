// Which running processes count as other programs, and the counting rule.

#include "launcher/OtherPrograms.h"

#include <gtest/gtest.h>

#include "platform/fake/FakeProcesses.h"

namespace {

using platform::ProcessEntry;

constexpr unsigned kUser = 1000;
constexpr int kSelf = 300;

// The launcher started from a terminal's shell on a desktop, under the user's service
// manager and init; `extra` runs beside them.
struct Session {
  Session() {
    processes.self = kSelf;
    processes.user = kUser;
    processes.list = {{
        {1, 0, 0, false, "/usr/lib/systemd/systemd"},
        {2, 0, 0, true, ""},
        {150, 1, kUser, false, "/usr/lib/systemd/systemd"},
        {200, 150, kUser, false, "/usr/bin/gnome-terminal.real"},
        {250, 200, kUser, false, "/usr/bin/bash"},
        {kSelf, 250, kUser, false, "/usr/lib/dravik/install"},
    }};
  }
  bool With(const ProcessEntry& extra) {
    processes.list->push_back(extra);
    return CountOtherPrograms(processes);
  }

  platform::FakeFileSystem files;
  platform::FakeProcesses processes{files};
};

TEST(OtherProgramsTest, WhatCounts) {
  struct Case {
    ProcessEntry process;
    bool counts;
  };
  const Case cases[] = {
      {{400, 150, kUser, false, "/usr/bin/xscreensaver"}, true},
      {{400, 150, kUser, false, "/usr/lib/firefox-esr/firefox-esr"}, true},
      {{400, 150, kUser, false, "/home/player/bin/synth"}, true},
      // another shell than the launcher's own
      {{400, 200, kUser, false, "/usr/bin/bash"}, true},
      // the system
      {{400, 2, 0, true, ""}, false},
      {{400, 1, 0, false, "/usr/bin/dockerd"}, false},
      {{400, 1, 104, false, "/usr/bin/dbus-daemon"}, false},
      {{400, 150, kUser, false, ""}, false},
      {{400, 1, kUser, false, "/usr/sbin/cron"}, false},
      {{400, 150, kUser, false, "/usr/libexec/gvfsd"}, false},
      {{400, 150, kUser, false, "/usr/lib/xorg/Xorg"}, false},
      // the desktop
      {{400, 150, kUser, false, "/usr/bin/gnome-shell"}, false},
      {{400, 150, kUser, false, "/usr/bin/pipewire"}, false},
      {{400, 150, kUser, false, "/usr/bin/Xvfb"}, false},
      {{400, 150, kUser, false, "/usr/bin/xfwm4"}, false},
      // folders and names are compared exactly, case included
      {{400, 150, kUser, false, "/usr/bin/GNOME-SHELL"}, true},
      {{400, 150, kUser, false, "/opt/gnome-shell-tools/gnome-shell-helper"}, true},
      {{400, 150, kUser, false, "/home/player/usr/sbin/cron"}, true},
      {{400, 150, kUser, false, "/usr/SBIN/cron"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.process.program);
    EXPECT_EQ(Session().With(c.process), c.counts);
  }
}

TEST(OtherProgramsTest, CountingRule) {
  // The launcher and the processes that started it are not others.
  Session alone;
  EXPECT_FALSE(CountOtherPrograms(alone.processes));
  // The launcher counts even when the list misses it: one more process is another program.
  Session missing;
  missing.processes.list = {{{2, 0, 0, true, ""}}};
  EXPECT_FALSE(CountOtherPrograms(missing.processes));
  EXPECT_TRUE(missing.With({400, 1, kUser, false, "/usr/bin/xscreensaver"}));
  // A loop in the parents ends the walk over the ancestors.
  Session loop;
  loop.processes.list->at(0).parent = kSelf;
  EXPECT_FALSE(CountOtherPrograms(loop.processes));
  // No list, no others.
  Session unreadable;
  unreadable.processes.list.reset();
  EXPECT_FALSE(CountOtherPrograms(unreadable.processes));
}

}  // namespace
