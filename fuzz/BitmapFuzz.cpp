// libFuzzer entry for the BMP reader; fuzz/corpus/bitmap holds its seeds and every input that
// once broke it, and the tests run them all.

#include "fuzz/BitmapTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzBitmap(data, size);
  return 0;
}
