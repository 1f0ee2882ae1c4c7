#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Reads the whole of `path` into `bytes` when it is a regular file of at most `maxBytes`.
// Anything else is refused without waiting or reading on: a folder, a FIFO or a device (which
// may never end), or a larger file. False with `error` saying why ("PATH: a folder, not a
// file", "PATH: larger than N bytes", "PATH: the system's reason").
bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& bytes,
                     std::string& error);

}  // namespace platform
