// Generated alignments for the tests: random rows of well-filled and
// nearly empty columns, and the columns of rows; and the ways of counting
// them that every kernel is tried in.
#ifndef TCLVIMBRAE_TESTS_GENERATED_H
#define TCLVIMBRAE_TESTS_GENERATED_H

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "core/counting/counting.h"
#include "kernels/kernel_table.h"

namespace tclvimbrae {

// A random alignment whose columns are of two kinds: well filled, and
// nearly empty (few residues), with ragged row ends; letters from a
// 20-letter alphabet so that identities are frequent.
inline std::vector<std::string> MixedAlignment(std::mt19937_64& gen, std::size_t n,
                                               std::size_t length) {
  std::uniform_real_distribution<double> unit(0, 1);
  std::uniform_int_distribution<int> letter(0, 19);
  std::vector<double> fill(length);
  for (auto& f : fill) f = unit(gen) < 0.3 ? 0.8 : 0.02 * unit(gen);
  std::vector<std::string> rows(n, std::string(length, '.'));
  std::uniform_int_distribution<std::size_t> cut(0, length);
  for (auto& row : rows) {
    std::size_t s = cut(gen) / 3, e = length - cut(gen) / 3;
    for (std::size_t k = s; k < e; ++k)
      if (unit(gen) < fill[k]) row[k] = static_cast<char>('A' + letter(gen));
  }
  return rows;
}

// The columns of equal-length rows.
inline std::vector<std::string> Columns(const std::vector<std::string>& rows) {
  const std::size_t length = rows.empty() ? 0 : rows[0].size();
  std::vector<std::string> columns(length, std::string(rows.size(), '.'));
  for (std::size_t j = 0; j < rows.size(); ++j)
    for (std::size_t k = 0; k < length; ++k) columns[k][j] = rows[j][k];
  return columns;
}

// The ways to run a kernel: as the commands do (the cost model picks the
// path and the columns with few residues may be counted by hand), through
// the bit-planes with every column through the recoded kernel, and byte by
// byte.
struct Way {
  CountPath path;
  bool by_hand;
  const char* name;
};
inline const Way kWays[] = {{CountPath::kAuto, true, "auto"},
                            {CountPath::kPlanes, true, "planes"},
                            {CountPath::kPlanes, false, "planes, no column by hand"},
                            {CountPath::kBytes, true, "bytes"}};

inline CountOptions OptionsOf(Kernel kernel, const Way& way) {
  CountOptions options;
  options.kernel = kernel;
  options.path = way.path;
  options.by_hand = way.by_hand;
  return options;
}

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_TESTS_GENERATED_H
