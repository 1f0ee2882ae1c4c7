#include "launcher/InstallationMarker.h"

std::vector<std::string> MarkerPaths(platform::ConfigDirectories& config) {
  std::vector<std::string> paths;
  if (auto user = config.User()) paths.push_back(*user + "/" + kMarkerName);
  for (const std::string& system : config.System()) paths.push_back(system + "/" + kMarkerName);
  return paths;
}

bool IsInstalled(platform::ConfigDirectories& config, platform::FileSystem& files) {
  for (const std::string& path : MarkerPaths(config)) {
    if (files.FileExists(path)) return true;
  }
  return false;
}
