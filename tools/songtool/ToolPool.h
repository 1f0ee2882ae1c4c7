#pragma once

#include <cstdint>
#include <string>

#include "platform/headless/HeadlessPlatform.h"

class CFile;
class CSong;

// The song pool for a tool run, on the tool's headless platform: reserved in ordinary memory
// that is never locked (a tool has no need for locked pages, and a build needs more than the
// program's pool), with pool messages unseen (the tool says what failed in its own words).
// Released, with everything in it, at the end of its scope; only one can exist at a time.
class ToolPool {
 public:
  explicit ToolPool(std::uint32_t size);  // throws ToolError
  ~ToolPool();
  ToolPool(const ToolPool&) = delete;
  ToolPool& operator=(const ToolPool&) = delete;

  std::uint64_t BytesUsed() const;

 private:
  platform::HeadlessPlatform platform_;
};

// Reads a song from `file` into the reserved pool. Throws ToolError (naming `name`) when the
// file cannot be read or the song is incomplete.
CSong* LoadSong(CFile& file, const std::string& name);
