#pragma once

#include <cstddef>
#include <cstdint>

// Reads `data` as an archive of small objects that between them use every part of the object
// archive: new classes and class references, references to objects read before (allowed and
// refused), requested classes, counts, texts of 8 and 16 bits, primitives, raw bytes and
// direct blocks. The first byte chooses the archive's buffer size, so that reads straddle its
// end at every offset. Whatever the bytes, the read ends with an archive exception or with
// objects; the objects read store to bytes that load again to the same objects and store to
// the same bytes. Aborts when a promise is broken; answers how many objects were read.
int FuzzArchive(const std::uint8_t* data, std::size_t size);
