// Bootstrap resampling of alignment columns.
//
// Drawing the column indices (Rng, DrawColumns) is kept apart from building
// the replicate and its distances (BuildReplicate, ReplicateDistance), so the
// latter can be exercised with chosen columns.
#ifndef TCLVIMBRAE_BOOTSTRAP_H
#define TCLVIMBRAE_BOOTSTRAP_H

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string_view>
#include <vector>

#include "alignment.h"
#include "kernel_table.h"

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

// The calling thread's generator. At its first use on a thread it is seeded
// from std::random_device mixed with the clocks and the thread's identity;
// later uses continue the same stream.
Rng& ThreadRng() noexcept;

// Fills picks with picks.size() column indices, each uniform over
// 0..columns-1 (columns >= 1), drawn in order.
void DrawColumns(Rng& rng, std::size_t columns, std::span<std::uint32_t> picks) noexcept;

// A bootstrap replicate: N rows of L bytes, row j holding byte j of each
// picked column in pick order, with each row's residue count.
class Replicate {
 public:
  // columns: the alignment's columns, each exactly n bytes long.
  // picks: the column index for each replicate position (its size is L).
  Replicate(std::span<const std::string_view> columns,
            std::span<const std::uint32_t> picks, std::size_t n,
            std::pmr::memory_resource* mr);

  std::size_t sequences() const noexcept { return n_; }
  std::size_t length() const noexcept { return length_; }
  std::string_view row(std::size_t j) const noexcept {
    return {bytes_.data() + j * length_, length_};
  }
  std::size_t residues(std::size_t j) const noexcept { return residues_[j]; }

 private:
  std::size_t n_;
  std::size_t length_;
  std::pmr::vector<char> bytes_;
  std::pmr::vector<std::size_t> residues_;
};

// Distance of two replicate rows from their identity count c and residue
// counts ra, rb: 1.0 when either count is 0, else 1 - c / min(ra, rb), the
// quotient and the difference each rounded to a double.
inline double ReplicateDistance(std::uint32_t c, std::size_t ra,
                                std::size_t rb) noexcept {
  if (ra == 0 || rb == 0) return 1.0;
  const double m = static_cast<double>(ra < rb ? ra : rb);
  const double q = static_cast<double>(c) / m;
  return 1.0 - q;
}

// Counts every pair of the replicate's rows into out (sized for N).
void CountReplicatePairs(const Replicate& rep, PairTriangle& out,
                         std::pmr::memory_resource* mr);

// Counts every pair of the replicate that `picks` draws from `columns`
// (each exactly n bytes long) into out (sized for n), the same counts as
// CountReplicatePairs on the Replicate of the same picks, but without
// building its rows: a column counts as many times as it is picked, and the
// recoding reads the picked columns directly. residues (n entries) receives
// each sequence's residue count in the replicate. The kernel defaults to
// BestKernel().
void CountReplicate(std::span<const std::string_view> columns,
                    std::span<const std::uint32_t> picks, std::size_t n,
                    PairTriangle& out, std::span<std::size_t> residues,
                    std::pmr::memory_resource* mr);
void CountReplicate(std::span<const std::string_view> columns,
                    std::span<const std::uint32_t> picks, std::size_t n,
                    PairTriangle& out, std::span<std::size_t> residues,
                    std::pmr::memory_resource* mr, Kernel kernel);

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_BOOTSTRAP_H
