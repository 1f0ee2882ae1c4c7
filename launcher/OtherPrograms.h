#pragma once

#include "platform/Processes.h"

// True when a program other than the launcher runs. The launcher itself always counts, so
// one more process that counts means another program. What does not count is the system's
// and the session's own:
// - the system: kernel threads, processes of other users (services run under root or an
//   account of their own), processes whose program cannot be seen, and programs in the
//   system's program folders (/usr/sbin, /sbin, /usr/libexec, /usr/lib/systemd,
//   /lib/systemd, /usr/lib/xorg);
// - the session: the launcher's ancestors (the shell, terminal, file manager or desktop
//   that started it) and the desktop's own programs, known by name (display servers, the
//   session bus and sound server, the shells, panels, window managers and session managers
//   of Debian's desktops).
// Folders and names are compared exactly, case included. When the processes cannot be
// listed the answer is false.
bool CountOtherPrograms(platform::Processes& processes);
