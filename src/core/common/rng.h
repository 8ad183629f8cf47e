// The package's pseudo-random generator: one state per thread, seeded once
// from the operating system's randomness, or by a caller that wants a
// stream it can repeat.
#ifndef TCLVIMBRAE_CORE_RNG_H
#define TCLVIMBRAE_CORE_RNG_H

#include <cstdint>

namespace tclvimbrae {

// xoshiro256** (Blackman and Vigna): 256 bits of state, 64-bit outputs,
// seeded through splitmix64 so that any 64-bit seed gives a good state.
// Trivially constructible, so it can live in thread_local storage without a
// constructor or destructor; an unseeded generator reports seeded() false.
class Rng {
 public:
  void Seed(std::uint64_t seed) noexcept;
  bool seeded() const noexcept { return seeded_; }
  // Inline, as a loop of many draws needs them: copied into a local, the
  // state then stays in registers.
  inline std::uint64_t Next() noexcept;
  // Uniform over 0..bound-1 without bias (Lemire's multiply-and-reject).
  // bound must be at least 1.
  inline std::uint64_t Below(std::uint64_t bound) noexcept;

 private:
  std::uint64_t s_[4];
  bool seeded_;
};

namespace rng_detail {

inline std::uint64_t Rotl(std::uint64_t x, int k) noexcept { return (x << k) | (x >> (64 - k)); }

// The 128-bit product of x and y, as its high and low words.
struct Wide {
  std::uint64_t high;
  std::uint64_t low;
};
inline Wide Multiply(std::uint64_t x, std::uint64_t y) noexcept {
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

}  // namespace rng_detail

std::uint64_t Rng::Next() noexcept {
  using rng_detail::Rotl;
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
  using rng_detail::Multiply;
  rng_detail::Wide m = Multiply(Next(), bound);
  if (m.low < bound) {
    const std::uint64_t threshold = (0 - bound) % bound;
    while (m.low < threshold) m = Multiply(Next(), bound);
  }
  return m.high;
}

// The seed of stream `stream` of the family of streams that `base` names:
// replicate k of a seeded bootstrap draws from an Rng seeded with
// StreamSeed(base, k), whichever thread computes it. Nearby bases and
// nearby streams give unrelated seeds.
std::uint64_t StreamSeed(std::uint64_t base, std::uint64_t stream) noexcept;

// The calling thread's generator. At its first use on a thread it is seeded
// from std::random_device mixed with the clocks and the thread's identity;
// later uses continue the same stream.
Rng& ThreadRng() noexcept;

// The operating system's number of the calling thread: two threads that
// run at the same time have different numbers, on every platform
// (std::this_thread::get_id() is the same in every thread with MinGW's
// win32 thread model). Part of the generator's first seed.
std::uint64_t ThreadIdentity() noexcept;

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_CORE_RNG_H
