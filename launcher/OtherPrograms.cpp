/*
 * Lists the processes once and counts the ones that are not excluded: the launcher itself, its
 * ancestors, system processes and desktop programs known by name. The helpers test a program's
 * path against folder prefixes and its base name against a fixed list. Ancestors follows parent
 * ids through a map built from the same listing.
 */
#include "launcher/OtherPrograms.h"

#include <map>
#include <set>
#include <string_view>

namespace {

// Each entry ends in a slash and is matched as a prefix, so "/sbin/x" and programs in subfolders
// match but "/sbinx" does not.
constexpr std::string_view kSystemFolders[] = {
    "/usr/sbin/", "/sbin/", "/usr/libexec/", "/usr/lib/systemd/", "/lib/systemd/", "/usr/lib/xorg/",
};

constexpr std::string_view kDesktopPrograms[] = {
    // display servers
    "Xorg",
    "Xwayland",
    "Xvfb",
    // the session's bus, sound server and keys
    "dbus-daemon",
    "dbus-broker",
    "dbus-broker-launch",
    "pipewire",
    "pipewire-pulse",
    "wireplumber",
    "pulseaudio",
    "gnome-keyring-daemon",
    "ssh-agent",
    "gpg-agent",
    // GNOME
    "gnome-shell",
    // KDE Plasma
    "plasmashell",
    "kwin_x11",
    "kwin_wayland",
    "ksmserver",
    "kded5",
    "startplasma-x11",
    "startplasma-wayland",
    // Xfce
    "xfce4-session",
    "xfce4-panel",
    "xfwm4",
    "xfdesktop",
    "xfsettingsd",
    // LXQt and LXDE
    "lxqt-session",
    "lxqt-panel",
    "pcmanfm-qt",
    "openbox",
    "lxsession",
    "lxpanel",
    "pcmanfm",
    // MATE and Cinnamon
    "mate-session",
    "mate-panel",
    "marco",
    "caja",
    "cinnamon",
    "cinnamon-session",
    "nemo-desktop",
};

bool InSystemFolder(std::string_view program) {
  for (std::string_view folder : kSystemFolders) {
    if (program.starts_with(folder)) return true;
  }
  return false;
}

bool IsDesktopProgram(std::string_view program) {
  // When there is no slash, rfind gives npos and npos + 1 wraps to 0, so the whole string is the
  // name; "/usr/bin/Xorg" gives "Xorg".
  const std::string_view name = program.substr(program.rfind('/') + 1);
  for (std::string_view desktop : kDesktopPrograms) {
    if (name == desktop) return true;
  }
  return false;
}

bool IsSystemProcess(const platform::ProcessEntry& process, unsigned user) {
  // A process counts as the system's when any one of these holds.
  return process.kernelThread || process.user != user || process.program.empty() ||
         InSystemFolder(process.program);
}

// The processes that started the launcher: its parent, the parent's parent, and so on.
std::set<int> Ancestors(const std::vector<platform::ProcessEntry>& processes, int self) {
  std::map<int, int> parents;
  for (const auto& process : processes) parents[process.id] = process.parent;
  std::set<int> ancestors;
  auto it = parents.find(self);
  // The walk stops at an id missing from the listing, at a parent id of 0 or below, or at an id
  // already seen, so a cycle in the listing cannot loop forever.
  while (it != parents.end() && it->second > 0 && ancestors.insert(it->second).second) {
    it = parents.find(it->second);
  }
  return ancestors;
}

}  // namespace

bool CountOtherPrograms(platform::Processes& processes) {
  const auto list = processes.List();
  if (!list) return false;
  const int self = processes.SelfId();
  const unsigned user = processes.UserId();
  const std::set<int> ancestors = Ancestors(*list, self);
  // Starting at 1 makes the answer "counted > 1" mean that at least one other process counted.
  int counted = 1;  // the launcher
  for (const auto& process : *list) {
    // The launcher is skipped by id, so it is never counted twice.
    if (process.id == self || ancestors.count(process.id)) continue;
    if (IsSystemProcess(process, user) || IsDesktopProgram(process.program)) continue;
    ++counted;
  }
  return counted > 1;
}
