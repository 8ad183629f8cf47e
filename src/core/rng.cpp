#include "core/rng.h"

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

// Advances x as well as returning a mixed value, so repeated calls on one variable yield a
// sequence.
std::uint64_t SplitMix64(std::uint64_t& x) noexcept {
  std::uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

std::uint64_t Rotl(std::uint64_t x, int k) noexcept {
  return (x << k) | (x >> (64 - k));
}

// The 128-bit product of x and y, as its high and low words.
struct Wide {
  std::uint64_t high;
  std::uint64_t low;
};
Wide Multiply(std::uint64_t x, std::uint64_t y) noexcept {
#if defined(__SIZEOF_INT128__)
  __extension__ using U128 = unsigned __int128;
  const U128 m = static_cast<U128>(x) * y;
  return {static_cast<std::uint64_t>(m >> 64), static_cast<std::uint64_t>(m)};
#else
  const std::uint64_t x0 = x & 0xFFFFFFFFu, x1 = x >> 32;
  const std::uint64_t y0 = y & 0xFFFFFFFFu, y1 = y >> 32;
  const std::uint64_t p00 = x0 * y0, p01 = x0 * y1, p10 = x1 * y0, p11 = x1 * y1;
  const std::uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
  return {p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), x * y};
#endif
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
    // Words added before a throw stay in mix.
    for (int i = 0; i < 4; ++i) add(rd());
  } catch (...) {
  }
  add(static_cast<std::uint64_t>(
      std::chrono::system_clock::now().time_since_epoch().count()));
  add(static_cast<std::uint64_t>(
      std::chrono::steady_clock::now().time_since_epoch().count()));
  add(ThreadIdentity());
  add(reinterpret_cast<std::uintptr_t>(tls_address));
  return mix;
}

thread_local Rng t_rng;  // zero-initialised: unseeded until first use

}  // namespace

void Rng::Seed(std::uint64_t seed) noexcept {
  // seed is a local copy that moves on with each call, giving every state word a different value.
  for (auto& word : s_) word = SplitMix64(seed);
  seeded_ = true;
}

std::uint64_t Rng::Next() noexcept {
  const std::uint64_t result = Rotl(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = Rotl(s_[3], 45);
  return result;
}

std::uint64_t Rng::Below(std::uint64_t bound) noexcept {
  // The high word of x * bound is uniform over 0..bound-1 once the draws
  // whose low word falls below 2^64 mod bound are rejected.
  Wide m = Multiply(Next(), bound);
  if (m.low < bound) {
    const std::uint64_t threshold = (0 - bound) % bound;
    while (m.low < threshold) m = Multiply(Next(), bound);
  }
  return m.high;
}

std::uint64_t StreamSeed(std::uint64_t base, std::uint64_t stream) noexcept {
  std::uint64_t x = base;
  std::uint64_t mixed = SplitMix64(x);
  // Without the constant, equal base and stream would cancel in the XOR below: (5, 5) and (7, 7)
  // would both leave 0 and share a seed.
  std::uint64_t y = stream ^ 0xD1B54A32D192ED03ULL;
  mixed ^= SplitMix64(y);
  return SplitMix64(mixed);
}

Rng& ThreadRng() noexcept {
  if (!t_rng.seeded()) t_rng.Seed(EntropySeed(&t_rng));
  return t_rng;
}

}  // namespace tclvimbrae
