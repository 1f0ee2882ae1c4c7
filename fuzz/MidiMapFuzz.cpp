// libFuzzer entry for MIDI mapping files; fuzz/corpus/mapping holds its seeds and every input
// that once broke it, and the tests run them all.

#include "fuzz/MidiMapTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzMidiMap(data, size);
  return 0;
}
