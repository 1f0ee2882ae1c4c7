// libFuzzer entry for opening mix files; fuzz/corpus/midi holds its seeds and every input that
// once broke it, and the tests run them all.

#include "fuzz/MixOpenTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzMixOpen(data, size);
  return 0;
}
