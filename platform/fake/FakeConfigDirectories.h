#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ConfigDirectories.h"

namespace platform {

class FakeConfigDirectories final : public ConfigDirectories {
 public:
  std::optional<std::string> User() override { return user; }
  std::vector<std::string> System() override { return system; }
  std::optional<std::string> DataHome() override { return dataHome; }
  std::optional<std::string> Home() override { return home; }
  std::optional<std::string> Music() override { return music; }

  std::optional<std::string> user = "/home/player/.config";
  std::vector<std::string> system{"/etc/xdg"};
  std::optional<std::string> home;  // none: the mix dialogs start in the current directory
  std::optional<std::string> music;
  std::optional<std::string> dataHome;  // none: no takes are kept
};

}  // namespace platform
