// A bootstrap replicate built the plain way, row by row, for the tests and
// benchmarks that check the engine's weighted column counting against it.
#ifndef TCLVIMBRAE_TESTS_REPLICATE_H
#define TCLVIMBRAE_TESTS_REPLICATE_H

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string_view>
#include <vector>

#include "core/counting/alignment.h"
#include "core/counting/counting.h"
#include "reference/reference.h"

namespace tclvimbrae {

// N rows of L bytes, row j holding byte j of each picked column in pick
// order, with each row's residue count.
class Replicate {
 public:
  // columns: the alignment's columns, each exactly n bytes long.
  // picks: the column index for each replicate position (its size is L).
  Replicate(std::span<const std::string_view> columns, std::span<const std::uint32_t> picks,
            std::size_t n, std::pmr::memory_resource* mr)
      : n_(n), length_(picks.size()), bytes_(n * picks.size(), mr), residues_(n, mr) {
    for (std::size_t i = 0; i < length_; ++i)
      for (std::size_t j = 0; j < n_; ++j) bytes_[j * length_ + i] = columns[picks[i]][j];
    for (std::size_t j = 0; j < n_; ++j) residues_[j] = ResidueCount(row(j));
  }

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

// Counts every pair of the replicate's rows into out (sized for N).
inline void CountReplicatePairs(const Replicate& rep, PairTriangle& out,
                                std::pmr::memory_resource* mr) {
  std::pmr::vector<std::string_view> rows(rep.sequences(), mr);
  for (std::size_t j = 0; j < rows.size(); ++j) rows[j] = rep.row(j);
  CountPairs({rows, rows.size(), rep.length(), Layout::kRows}, {}, {}, out, mr);
}

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_TESTS_REPLICATE_H
