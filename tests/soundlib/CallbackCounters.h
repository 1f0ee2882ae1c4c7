// Counters for the tests of an audio callback: every allocation of the program (and of the
// libraries it loads) and every lock, counted when made inside a callback (the thread marks
// itself with t_inCallback) or, while g_counting is set, on any thread but the main one.
// Include it in one file of a test program: it defines the global allocation functions and,
// except under ThreadSanitizer (which has them and checks the threads itself), the lock
// functions.
#pragma once

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_foreignAllocations{0};
std::atomic<long> g_callbackAllocations{0};
std::atomic<long> g_callbackLocks{0};
const std::thread::id g_mainThread = std::this_thread::get_id();
thread_local bool t_inCallback = false;

void Count() {
  if (t_inCallback) g_callbackAllocations.fetch_add(1, std::memory_order_relaxed);
  if (g_counting.load(std::memory_order_relaxed) && std::this_thread::get_id() != g_mainThread) {
    g_foreignAllocations.fetch_add(1, std::memory_order_relaxed);
  }
}

void CountLock() {
  if (t_inCallback) g_callbackLocks.fetch_add(1, std::memory_order_relaxed);
}

void* Allocate(std::size_t size) {
  Count();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t align) {
  Count();
  const auto a = static_cast<std::size_t>(align);
  if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}

// The next definition of `name` after this program's: the C library's or another library's.
template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// Locks, counted inside the callback. ThreadSanitizer has these functions of its own, and
// checks the audio thread itself. The next definitions are looked up without a guarded static:
// its guard would lock a mutex from inside the lock function.
#if !defined(__SANITIZE_THREAD__)
namespace {
template <typename F>
F Resolved(F& cache, const char* name) {
  if (!cache) cache = Next<F>(name);
  return cache;
}
int (*g_mutexLock)(pthread_mutex_t*) = nullptr;
int (*g_mutexTryLock)(pthread_mutex_t*) = nullptr;
int (*g_readLock)(pthread_rwlock_t*) = nullptr;
int (*g_writeLock)(pthread_rwlock_t*) = nullptr;
int (*g_semWait)(sem_t*) = nullptr;
}  // namespace

extern "C" {
int pthread_mutex_lock(pthread_mutex_t* mutex) {
  CountLock();
  return Resolved(g_mutexLock, "pthread_mutex_lock")(mutex);
}
int pthread_mutex_trylock(pthread_mutex_t* mutex) {
  CountLock();
  return Resolved(g_mutexTryLock, "pthread_mutex_trylock")(mutex);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* lock) {
  CountLock();
  return Resolved(g_readLock, "pthread_rwlock_rdlock")(lock);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* lock) {
  CountLock();
  return Resolved(g_writeLock, "pthread_rwlock_wrlock")(lock);
}
int sem_wait(sem_t* semaphore) {
  CountLock();
  return Resolved(g_semWait, "sem_wait")(semaphore);
}
}
#endif

// Every global allocation function of the program (and of the libraries it loads) goes
// through the counter.
void* operator new(std::size_t size) {
  return Allocate(size);
}
void* operator new[](std::size_t size) {
  return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  Count();
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  Count();
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t a) {
  return AllocateAligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return AllocateAligned(size, a);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
