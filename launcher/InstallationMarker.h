#pragma once

#include <string>
#include <vector>

#include "platform/ConfigDirectories.h"
#include "platform/FileSystem.h"

// The installation marker: a file whose presence means that the product is installed. Its
// path keeps the words of the product's settings key, below a configuration directory: the
// system's for an installation for every user, the user's own otherwise. Nothing in it is
// read.
inline constexpr const char* kMarkerName = "2.10";

// Where the marker may lie, the user's place first, then the system's.
std::vector<std::string> MarkerPaths(platform::ConfigDirectories& config);

// True when the marker is in any of its places.
bool IsInstalled(platform::ConfigDirectories& config, platform::FileSystem& files);
