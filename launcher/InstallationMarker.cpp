/*
 * Builds the places the marker may lie, the user's configuration directory first and then each
 * system one, and answers whether a file exists at any of them.
 */
#include "launcher/InstallationMarker.h"

std::vector<std::string> MarkerPaths(platform::ConfigDirectories& config) {
  std::vector<std::string> paths;
  const std::string marker = std::string("/") + platform::kProgramConfigFolder + "/" + kMarkerName;
  if (auto user = config.User()) paths.push_back(*user + marker);
  for (const std::string& system : config.System()) paths.push_back(system + marker);
  return paths;
}

bool IsInstalled(platform::ConfigDirectories& config, platform::FileSystem& files) {
  for (const std::string& path : MarkerPaths(config)) {
    if (files.FileExists(path)) return true;
  }
  return false;
}
