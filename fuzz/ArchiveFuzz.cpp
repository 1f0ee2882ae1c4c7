// libFuzzer entry for the object archive on its own; fuzz/corpus/archive holds its seeds and
// every input that once broke it, and the tests run them all.

#include "fuzz/ArchiveTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzArchive(data, size);
  return 0;
}
