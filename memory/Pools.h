#pragma once

#include <cstddef>

#include "memory/VGlobal.h"

// The two pools of the whole run. `songPool` holds the song document; `startupPool` is
// reserved at start-up only to prove that locked memory can be had.
extern CVGlobal startupPool;
extern CVGlobal songPool;

// Base of the classes whose objects make up the song document: their memory comes from
// `songPool` and is never given back piece by piece. When the pool has no room the
// new-expression yields null and no object is constructed.
class InSongPool {
 public:
  static void* operator new(std::size_t size) noexcept { return songPool.VAlloc(size); }
  static void operator delete(void*) noexcept {}
  static void* operator new[](std::size_t) = delete;
  static void operator delete[](void*) = delete;
};
