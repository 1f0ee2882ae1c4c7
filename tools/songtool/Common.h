#pragma once

#include <charconv>
#include <string>

// A float as the shortest decimal that reads back as the same float, as a double: manifests
// and dumps show 0.05 rather than 0.05000000074505806.
inline double ShortestDouble(float value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::stod(std::string(text, end));
}
