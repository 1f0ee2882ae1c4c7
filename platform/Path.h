#pragma once

#include <string>
#include <string_view>

namespace platform {

// The program names its files with backslashes ("drivers\dravik.bmp"); the file system
// here separates with '/'.
std::string NativePath(std::string_view path);

}  // namespace platform
