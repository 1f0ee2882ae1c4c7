#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "archive/Archive.h"
#include "archive/MemFile.h"

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes Text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// Runs `write` on a storing archive over a memory file and answers the bytes written.
inline Bytes Stored(const std::function<void(CArchive&)>& write,
                    const ClassRegistry* registry = nullptr, std::size_t bufferSize = 4096) {
  CMemFile file;
  {
    CArchive ar(file, CArchive::store, bufferSize, registry);
    write(ar);
    ar.Close();
  }
  return Bytes(file.Data(), file.Data() + file.Size());
}

// A loading archive over its own copy of `bytes`.
struct Loader {
  explicit Loader(Bytes bytes, const ClassRegistry* registry = nullptr,
                  std::size_t bufferSize = 4096)
      : data(std::move(bytes)),
        ar((file.AttachFixed(data.data(), data.size(), data.size()), file), CArchive::load,
           bufferSize, registry) {}
  Bytes data;
  CMemFile file;
  CArchive ar;
};

}  // namespace testing_support
