#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// Writes `size` bytes to a new file beside `path`, then renames it over `path`. On any
// failure `path` is left as it was, the answer is false and errno says why.
bool ReplaceFile(std::string_view path, const void* data, std::size_t size);

}  // namespace platform
