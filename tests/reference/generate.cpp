// generate: a deterministic synthetic protein family alignment, shaped like a
// Pfam full alignment, for benchmarks and tests.
//
//   generate N L SEED [--columns] [--stats]
//
// Writes N aligned rows of exactly L bytes, one per line, '.' marking a gap
// and residues in upper case (the form the tclvimbrae commands take);
// --columns writes the same alignment as its L columns of N bytes instead.
// --stats writes the gap fraction and residue counts to stderr.
//
// The family: a root ancestor over the match columns (about a fifth of L),
// subfamily ancestors diverged from it, and sequences diverged from their
// subfamily ancestor at a divergence of their own; the remaining columns are
// insert columns, where a sequence has residues only in the few runs in
// which it carries an insertion. Many sequences are fragments covering part
// of the match region (ragged starts and ends), and every sequence has a few
// deletions. With the default shape about 85% of all bytes are gaps.
//
// Only a 64-bit generator of our own is used (no <random> distributions,
// whose output differs between standard libraries), so a given N, L and SEED
// give the same alignment everywhere.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

class SplitMix {
 public:
  explicit SplitMix(std::uint64_t seed) : x_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (x_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  // Uniform over lo..hi inclusive.
  std::size_t Between(std::size_t lo, std::size_t hi) {
    return lo + static_cast<std::size_t>(Unit() * static_cast<double>(hi - lo + 1));
  }
  bool Chance(double p) { return Unit() < p; }

 private:
  std::uint64_t x_;
};

// Background amino-acid frequencies (percent, roughly those of UniProt).
constexpr char kAminoAcids[] = "ARNDCQEGHILKMFPSTWYV";
constexpr double kFrequency[] = {8.3, 5.5, 4.1, 5.5, 1.4, 3.9, 6.7, 7.1, 2.3, 5.9,
                                 9.7, 5.8, 2.4, 3.9, 4.7, 6.6, 5.3, 1.1, 2.9, 6.9};

char Residue(SplitMix& rng) {
  double u = rng.Unit() * 100.0;
  for (int i = 0; i < 20; ++i) {
    if (u < kFrequency[i]) return kAminoAcids[i];
    u -= kFrequency[i];
  }
  return kAminoAcids[19];
}

// Substitutes each residue of s with probability p.
std::string Diverge(const std::string& s, double p, SplitMix& rng) {
  std::string out = s;
  for (char& c : out) {
    if (rng.Chance(p)) c = Residue(rng);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s N L SEED [--columns] [--stats]\n", argv[0]);
    return 2;
  }
  bool by_columns = false;
  bool stats = false;
  for (int i = 4; i < argc; ++i) {
    if (std::strcmp(argv[i], "--columns") == 0) {
      by_columns = true;
    } else if (std::strcmp(argv[i], "--stats") == 0) {
      stats = true;
    } else {
      std::fprintf(stderr, "%s: unknown option %s\n", argv[0], argv[i]);
      return 2;
    }
  }
  const std::size_t n = std::strtoull(argv[1], nullptr, 10);
  const std::size_t length = std::strtoull(argv[2], nullptr, 10);
  const std::uint64_t seed = std::strtoull(argv[3], nullptr, 10);
  SplitMix rng(seed * 0x2545F4914F6CDD1DULL + 17);

  // Column layout: match columns spread among runs of insert columns.
  constexpr double kMatchShare = 0.18;
  std::vector<bool> is_match(length, false);
  std::size_t matches = 0;
  for (std::size_t j = 0; j < length; ++j) {
    if (rng.Chance(kMatchShare)) {
      is_match[j] = true;
      ++matches;
    }
  }
  if (matches == 0 && length > 0) {
    is_match[0] = true;
    matches = 1;
  }
  // The index among match columns of every column (inserts: of the match
  // column before them), for fragments, which are defined on match columns.
  std::vector<std::size_t> match_index(length, 0);
  for (std::size_t j = 0, m = 0; j < length; ++j) {
    match_index[j] = m;
    if (is_match[j]) ++m;
  }

  std::string root(matches, 'A');
  for (char& c : root) c = Residue(rng);
  const std::size_t families = 1 + static_cast<std::size_t>(std::sqrt(static_cast<double>(n)) / 2);
  std::vector<std::string> ancestors;
  for (std::size_t f = 0; f < families; ++f) {
    ancestors.push_back(Diverge(root, 0.2 + 0.4 * rng.Unit(), rng));
  }

  std::string row(length, '.');
  std::string all;  // every row, kept only for --columns
  if (by_columns) all.reserve(n * length);
  std::size_t gaps = 0;
  std::size_t min_residues = length, max_residues = 0;
  for (std::size_t s = 0; s < n; ++s) {
    const std::string seq =
        Diverge(ancestors[rng.Between(0, families - 1)], 0.02 + 0.38 * rng.Unit(), rng);
    // Covered span of match columns: full length with ragged ends, or a
    // fragment.
    std::size_t first, last;
    if (rng.Chance(0.5)) {
      first = rng.Between(0, matches / 30);
      last = matches - 1 - rng.Between(0, matches / 30);
    } else {
      const std::size_t span = matches * (30 + rng.Between(0, 65)) / 100;
      first = rng.Between(0, matches - span);
      last = first + (span == 0 ? 0 : span - 1);
    }
    bool deleting = false;
    bool inserting = false;
    std::size_t residues = 0;
    for (std::size_t j = 0; j < length; ++j) {
      const std::size_t m = match_index[j];
      const bool covered = m >= first && m <= last;
      char c = '.';
      if (is_match[j]) {
        inserting = false;
        // Deletions come in runs: start with 3%, continue with 60%.
        deleting = deleting ? rng.Chance(0.6) : rng.Chance(0.03);
        if (covered && !deleting) c = seq[m];
      } else {
        // An insertion starts at the first insert column of a run and runs
        // on with 70%.
        const bool run_start = j == 0 || is_match[j - 1];
        inserting = run_start ? rng.Chance(0.05) : inserting && rng.Chance(0.7);
        if (covered && m > first && inserting) c = Residue(rng);
      }
      row[j] = c;
      if (c == '.') {
        ++gaps;
      } else {
        ++residues;
      }
    }
    if (residues < min_residues) min_residues = residues;
    if (residues > max_residues) max_residues = residues;
    if (by_columns) {
      all += row;
    } else {
      std::fwrite(row.data(), 1, row.size(), stdout);
      std::fputc('\n', stdout);
    }
  }
  if (by_columns) {
    std::string column(n, '.');
    for (std::size_t j = 0; j < length; ++j) {
      for (std::size_t s = 0; s < n; ++s) column[s] = all[s * length + j];
      std::fwrite(column.data(), 1, column.size(), stdout);
      std::fputc('\n', stdout);
    }
  }
  if (stats) {
    const double cells = static_cast<double>(n) * static_cast<double>(length);
    std::fprintf(stderr,
                 "%zu sequences, %zu columns (%zu match), gaps %.1f%%, "
                 "residues per sequence %zu..%zu, mean %.0f\n",
                 n, length, matches, cells > 0 ? 100.0 * static_cast<double>(gaps) / cells : 0.0,
                 min_residues, max_residues,
                 n > 0 ? (cells - static_cast<double>(gaps)) / static_cast<double>(n) : 0.0);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
