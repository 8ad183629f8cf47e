// How a generator is seeded: its state spread from one seed by splitmix64,
// a stream's seed mixed from a base and the stream's number, and each
// thread's own generator seeded at its first use from every source of
// entropy at hand (the thread's identity among them).
#include "core/common/rng.h"

#include <algorithm>
#include <chrono>
#include <random>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#elif defined(__APPLE__)
#include <pthread.h>
#elif defined(__linux__)
#include <sys/syscall.h>
#include <unistd.h>
#else
#include <pthread.h>
#endif

namespace tclvimbrae {
namespace {

std::uint64_t SplitMix64(std::uint64_t& x) noexcept {
  std::uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace

std::uint64_t ThreadIdentity() noexcept {
#if defined(_WIN32)
  return GetCurrentThreadId();
#elif defined(__APPLE__)
  std::uint64_t id = 0;
  pthread_threadid_np(nullptr, &id);
  return id;
#elif defined(__linux__)
  return static_cast<std::uint64_t>(syscall(SYS_gettid));
#else
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pthread_self()));
#endif
}

namespace {

// Mixes every source of unpredictability at hand into one seed. A
// random_device that throws or is missing still leaves the clocks, the
// thread's identity and an address in thread-local storage.
std::uint64_t EntropySeed(const void* tls_address) noexcept {
  std::uint64_t mix = 0x6A09E667F3BCC909ULL;
  auto add = [&mix](std::uint64_t v) {
    mix ^= v;
    mix = SplitMix64(mix);
  };
  try {
    std::random_device rd;
    for (int i = 0; i < 4; ++i) add(rd());
  } catch (...) {
  }
  add(static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  add(static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  add(ThreadIdentity());
  add(reinterpret_cast<std::uintptr_t>(tls_address));
  return mix;
}

thread_local Rng t_rng;  // zero-initialised: unseeded until first use

}  // namespace

void Rng::Seed(std::uint64_t seed) noexcept {
  for (auto& word : s_) word = SplitMix64(seed);
  seeded_ = true;
}

std::uint64_t StreamSeed(std::uint64_t base, std::uint64_t stream) noexcept {
  std::uint64_t x = base;
  std::uint64_t mixed = SplitMix64(x);
  std::uint64_t y = stream ^ 0xD1B54A32D192ED03ULL;
  mixed ^= SplitMix64(y);
  return SplitMix64(mixed);
}

Rng& ThreadRng() noexcept {
  if (!t_rng.seeded()) t_rng.Seed(EntropySeed(&t_rng));
  return t_rng;
}

}  // namespace tclvimbrae
