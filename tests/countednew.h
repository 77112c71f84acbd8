// A counted operator new for the tests that make the k-th allocation of a call
// fail: the replaceable allocation functions of the test program, all on malloc and
// free so that the sanitizers see one pair. They count the calls of the thread that
// armed them (TCountedNew) and throw std::bad_alloc at the one asked for, as a
// container or a small object fails when memory is short.
//
// Include in exactly one source file of a test program: the replacements are
// definitions. ThreadSanitizer's runtime defines the allocation functions itself,
// and a program may not replace them there: under it kOwnNew is false and the tests
// skip.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_THREAD__)
#define TARNWICK_OWN_NEW 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARNWICK_OWN_NEW 0
#endif
#endif
#ifndef TARNWICK_OWN_NEW
#define TARNWICK_OWN_NEW 1
#endif

namespace countednew {

constexpr bool kOwnNew = TARNWICK_OWN_NEW != 0;
constexpr const char* kNoOwnNew = "ThreadSanitizer keeps operator new its own";

// Whether a sweep that fails the k-th allocation goes on to k + 1: not once the call
// made fewer than k allocations (each of them has failed once), and not past 3000
// runs, which is a failure (a call that never stops allocating).
[[maybe_unused]] inline bool SweepGoesOn(int64_t K, int64_t Reached) {
  if (Reached < K) return false;
  if (K < 3000) return true;
  ADD_FAILURE() << "still allocating after " << K << " runs";
  return false;
}

inline thread_local int64_t tFailAt = 0;  // 0: never
inline thread_local int64_t tCount = 0;
// The same over every thread of the program (TCountedNewEverywhere).
inline std::atomic<int64_t> gFailAt{0};
inline std::atomic<int64_t> gCount{0};

[[maybe_unused]] inline void* CountedNew(size_t Size) {
  if (tFailAt > 0 && ++tCount == tFailAt) throw std::bad_alloc();
  if (gFailAt.load(std::memory_order_relaxed) > 0 && gCount.fetch_add(1) + 1 == gFailAt.load()) throw std::bad_alloc();
  if (void* p = std::malloc(Size ? Size : 1)) return p;
  throw std::bad_alloc();
}

// While it lives, the K-th operator new (or new[]) of this thread throws.
class TCountedNew {
 public:
  explicit TCountedNew(int64_t K) {
    tCount = 0;
    tFailAt = K;
  }
  ~TCountedNew() { Disarm(); }
  TCountedNew(const TCountedNew&) = delete;
  TCountedNew& operator=(const TCountedNew&) = delete;
  // Stops counting; returns how many allocations the work reached.
  int64_t Disarm() {
    tFailAt = 0;
    return tCount;
  }
};

// While it lives, the K-th operator new (or new[]) of the whole program throws,
// whichever thread makes it: for work that goes on in a worker thread the call
// starts. The count is the work's alone while the calling thread only waits for it
// and no other thread allocates.
class TCountedNewEverywhere {
 public:
  explicit TCountedNewEverywhere(int64_t K) {
    gCount = 0;
    gFailAt = K;
  }
  ~TCountedNewEverywhere() { Disarm(); }
  TCountedNewEverywhere(const TCountedNewEverywhere&) = delete;
  TCountedNewEverywhere& operator=(const TCountedNewEverywhere&) = delete;
  int64_t Disarm() {
    gFailAt = 0;
    return gCount.load();
  }
};

}  // namespace countednew

#if TARNWICK_OWN_NEW
void* operator new(size_t Size) { return countednew::CountedNew(Size); }
void* operator new[](size_t Size) { return countednew::CountedNew(Size); }
void* operator new(size_t Size, const std::nothrow_t&) noexcept {
  try {
    return countednew::CountedNew(Size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t Size, const std::nothrow_t& Tag) noexcept { return operator new(Size, Tag); }
void operator delete(void* P) noexcept { std::free(P); }
void operator delete[](void* P) noexcept { std::free(P); }
void operator delete(void* P, size_t) noexcept { std::free(P); }
void operator delete[](void* P, size_t) noexcept { std::free(P); }
void operator delete(void* P, const std::nothrow_t&) noexcept { std::free(P); }
void operator delete[](void* P, const std::nothrow_t&) noexcept { std::free(P); }
#endif
