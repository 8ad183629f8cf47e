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
  std::uint64_t Next() noexcept;
  // Uniform over 0..bound-1 without bias (Lemire's multiply-and-reject).
  // bound must be at least 1.
  std::uint64_t Below(std::uint64_t bound) noexcept;

 private:
  std::uint64_t s_[4];
  bool seeded_;
};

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
