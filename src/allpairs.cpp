/*
 * Counts aligned and identical positions for every pair of sequences by splitting the columns
 * between two methods. The fuller columns are recoded into blocks of 256 positions, a residue mask
 * plus one bit-plane per code bit, and handed to a row kernel; the others become lists of residues
 * that are counted pair by pair. CountPairs tallies residues per column, picks the split by
 * estimated cost, builds both forms, then runs the kernel and after it the lists. Both methods
 * feed the same triangle, so a cell is final only after the second pass.
 */
#include "allpairs.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tclvimbrae {
namespace detail {
namespace {

// Equals four 64-bit words; the loops of PackBlock and the strides of 4 * (planes + 1) words rely
// on this size.
constexpr std::size_t kBlockBits = 256;

// Finds the smallest b with 2^b >= distinct: 20 residues need 5 planes, while 0 or 1 need none
// because the mask already says everything. At most 255 byte values remain beside the gap, so the
// result stays within the 8 entries of PackBlock's plane array.
unsigned PlanesFor(std::size_t distinct) noexcept {
  unsigned b = 0;
  while ((std::size_t{1} << b) < distinct) ++b;
  return b;
}

// Turns 256 gathered bytes and their dense codes into the mask and planes
// of one block (planes + 1 groups of four words).
void PackBlock(const unsigned char* raw, const unsigned char* codes, unsigned planes,
               std::uint64_t* block) noexcept {
#if defined(__SSE2__)
  const __m128i gap = _mm_set1_epi8(static_cast<char>(kGap));
  for (std::size_t w = 0; w < 4; ++w) {
    std::uint64_t mask = 0;
    std::array<std::uint64_t, 8> plane{};
    for (std::size_t q = 0; q < 4; ++q) {
      const std::size_t at = w * 64 + q * 16;
      const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + at));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + at));
      const auto gaps = static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(r, gap)));
      // The complement of the 64-bit gaps also sets bits 16 to 63. They are cut off before the
      // shift, or they would mark positions of later groups as residues.
      mask |= (~gaps & 0xFFFFu) << (16 * q);
      for (unsigned t = 0; t < planes; ++t) {
        // Shifting each 16-bit lane left by 7 - t brings bit t of both of
        // its bytes to their top bits.
        const __m128i top = _mm_sll_epi16(c, _mm_cvtsi32_si128(static_cast<int>(7 - t)));
        plane[t] |= static_cast<std::uint64_t>(_mm_movemask_epi8(top)) << (16 * q);
      }
    }
    block[w] = mask;
    // Word w of plane t lies behind the four mask words, at 4 * (t + 1) + w, so plane 2 fills
    // words 12 to 15 of the block.
    for (unsigned t = 0; t < planes; ++t) block[4 * (t + 1) + w] = plane[t];
  }
#else
  for (std::size_t w = 0; w < 4; ++w) {
    std::uint64_t mask = 0;
    std::array<std::uint64_t, 8> plane{};
    for (std::size_t i = 0; i < 64; ++i) {
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (raw[w * 64 + i] != kGap) mask |= bit;
      // Code 5, binary 101, sets this position's bit in planes 0 and 2.
      const unsigned code = codes[w * 64 + i];
      for (unsigned t = 0; t < planes; ++t)
        if ((code >> t) & 1u) plane[t] |= bit;
    }
    block[w] = mask;
    for (unsigned t = 0; t < planes; ++t) block[4 * (t + 1) + w] = plane[t];
  }
#endif
}

}  // namespace

void CountPairs(const Sequences& seqs, std::span<const std::uint32_t> weights,
                PairTriangle& out, std::span<std::size_t> residues,
                std::pmr::memory_resource* mr, Kernel kernel, const CountOptions& options) {
  const std::size_t n = seqs.n;
  const std::size_t length = seqs.length;
  auto weight = [&weights](std::size_t k) -> std::uint32_t {
    return weights.empty() ? 1u : weights[k];
  };
  const kernels::RowKernel row_kernel = InfoOf(kernel).rows;

  // Residues per column (and per sequence, weighted, when asked for).
  std::pmr::vector<std::uint32_t> column_residues(length, mr);
  if (seqs.by_row) {
    for (std::size_t j = 0; j < n; ++j) {
      const auto* row = reinterpret_cast<const unsigned char*>(seqs.strings[j].data());
      for (std::size_t k = 0; k < length; ++k) column_residues[k] += row[k] != kGap;
    }
  } else {
    for (std::size_t k = 0; k < length; ++k) {
      // A column of weight 0 is left unread with a count of 0. The by-row branch does count such
      // columns, which is why the later filters test the weight as well as the count.
      if (weight(k) == 0) continue;
      const auto* column = reinterpret_cast<const unsigned char*>(seqs.strings[k].data());
      std::uint32_t count = 0;
      for (std::size_t j = 0; j < n; ++j) count += column[j] != kGap;
      column_residues[k] = count;
    }
  }
  if (!residues.empty()) {
    // Old contents are discarded; the by-column branch accumulates and depends on these zeros.
    std::fill(residues.begin(), residues.end(), std::size_t{0});
    if (seqs.by_row) {
      for (std::size_t j = 0; j < n; ++j) {
        const auto* row = reinterpret_cast<const unsigned char*>(seqs.strings[j].data());
        std::size_t count = 0;
        for (std::size_t k = 0; k < length; ++k) count += (row[k] != kGap) * weight(k);
        residues[j] = count;
      }
    } else {
      for (std::size_t k = 0; k < length; ++k) {
        const std::uint32_t w = weight(k);
        // Only empty or unweighted columns are skipped. A column with a single residue still
        // belongs in the totals, although it can contribute to no pair.
        if (w == 0 || column_residues[k] == 0) continue;
        const auto* column = reinterpret_cast<const unsigned char*>(seqs.strings[k].data());
        for (std::size_t j = 0; j < n; ++j) residues[j] += (column[j] != kGap) * w;
      }
    }
  }

  // Columns with fewer than two residues count for no pair. Of the others
  // the fullest go through the bit-planes and the rest are counted by hand,
  // split where the estimated work is least: B blocks of bit-planes cost B
  // block steps for each of the n(n-1)/2 pairs, a column with r residues
  // and weight w costs w * r(r-1)/2 updates by hand.
  std::size_t kept = 0;
  for (std::size_t k = 0; k < length; ++k) kept += column_residues[k] >= 2 && weight(k) != 0;
  std::pmr::vector<std::uint32_t> order(kept, mr);  // the kept columns, fullest first
  for (std::size_t k = 0, m = 0; k < length; ++k)
    if (column_residues[k] >= 2 && weight(k) != 0) order[m++] = static_cast<std::uint32_t>(k);
  // The stable sort keeps equally full columns in ascending order, so the same input gives the
  // same split.
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
    return column_residues[x] > column_residues[y];
  });
  auto by_hand_cost = [&](std::uint32_t k) {
    // Held as a double because r * (r - 1) would wrap in 32 bits from 65537 residues on.
    const double r = column_residues[k];
    return weight(k) * r * (r - 1) / 2;
  };
  std::size_t recoded = kept;  // order[0..recoded) go through the bit-planes
  if (options.by_hand) {
    const double pairs = n < 2 ? 0.0 : static_cast<double>(n) * static_cast<double>(n - 1) / 2;
    const double block_cost =
        options.block_cost > 0 ? options.block_cost : InfoOf(kernel).block_cost;
    double by_hand = 0;
    for (const std::uint32_t k : order) by_hand += by_hand_cost(k);
    // The starting plan uses no bit-planes. The strict comparison below lets a tie keep the plan
    // with fewer blocks.
    double best = by_hand;
    recoded = 0;
    std::size_t m = 0, positions = 0;
    for (std::size_t b = 1; m < kept; ++b) {
      // Takes columns while they fit whole into b blocks. A heavy column can make m stand still
      // for some rounds: with nothing placed yet, weight 600 has to wait for b = 3, which offers
      // 768 positions.
      while (m < kept && positions + weight(order[m]) <= b * kBlockBits) {
        positions += weight(order[m]);
        by_hand -= by_hand_cost(order[m++]);
      }
      // With 100 sequences there are 4950 pairs, so at a block_cost of 1 one block costs 4950. A
      // single full column of weight 1 costs the same by hand and stays there; two of them cost
      // 9900 and go through the block.
      const double cost = static_cast<double>(b) * pairs * block_cost + by_hand;
      if (cost < best) {
        best = cost;
        recoded = m;
      }
    }
  }
  std::pmr::vector<unsigned char> is_sparse(length, mr);
  std::size_t dense_length = 0, sparse_columns = 0, sparse_entries = 0;
  for (std::size_t m = 0; m < kept; ++m) {
    const std::uint32_t k = order[m];
    if (m < recoded) {
      dense_length += weight(k);
    } else {
      is_sparse[k] = 1;
      ++sparse_columns;
      sparse_entries += column_residues[k];
    }
  }
  // Rounds up: 300 positions take 2 blocks, and no recoded column means no block.
  const std::size_t blocks = (dense_length + kBlockBits - 1) / kBlockBits;
  std::pmr::vector<std::uint32_t> position_column(blocks * kBlockBits, mr);
  std::pmr::vector<std::uint32_t> sparse_column(sparse_columns, mr);
  std::pmr::vector<std::size_t> sparse_start(sparse_columns + 1, mr);
  {
    std::size_t p = 0, s = 0, e = 0;
    for (std::size_t k = 0; k < length; ++k) {
      const std::uint32_t r = column_residues[k];
      const std::uint32_t w = weight(k);
      // Has to match the filter that filled order, since the arrays written below were sized from
      // those columns.
      if (r < 2 || w == 0) continue;
      if (is_sparse[k]) {
        sparse_column[s] = static_cast<std::uint32_t>(k);
        sparse_start[s++] = e;
        e += r;
      } else {
        // A column of weight 3 takes three successive positions, so the kernel needs no weights.
        for (std::uint32_t c = 0; c < w; ++c) position_column[p++] = static_cast<std::uint32_t>(k);
      }
    }
    // The closing entry lets sparse_start[s + 1] serve as the end of every list, the last one
    // included.
    sparse_start[s] = e;
  }

  // The distinct residues of the recoded columns, numbered densely.
  std::array<bool, 256> seen{};
  if (seqs.by_row) {
    for (std::size_t j = 0; j < n; ++j) {
      const auto* row = reinterpret_cast<const unsigned char*>(seqs.strings[j].data());
      for (std::size_t m = 0; m < recoded; ++m) seen[row[order[m]]] = true;
    }
  } else {
    for (std::size_t m = 0; m < recoded; ++m) {
      const auto* column = reinterpret_cast<const unsigned char*>(seqs.strings[order[m]].data());
      for (std::size_t j = 0; j < n; ++j) seen[column[j]] = true;
    }
  }
  // The gap takes no number. Its code stays 0, the same as the first residue's, and only the mask
  // tells the two apart.
  seen[kGap] = false;
  std::array<unsigned char, 256> code{};
  std::size_t distinct = 0;
  for (std::size_t c = 0; c < 256; ++c)
    if (seen[c]) code[c] = static_cast<unsigned char>(distinct++);
  const unsigned planes = PlanesFor(distinct);

  // All remaining storage, before any counting.
  const std::size_t row_words = blocks * 4 * (planes + 1);
  // A memory resource must get back the same size and alignment it was asked for, so the deleter
  // carries the byte count.
  struct FreeAligned {
    std::pmr::memory_resource* mr;
    std::size_t bytes;
    void operator()(std::uint64_t* p) const noexcept { mr->deallocate(p, bytes, 64); }
  };
  // Asks for at least one word, even with no sequences or no blocks. The words start out unset;
  // PackBlock later writes each one that belongs to a row.
  const std::size_t plane_bytes = std::max<std::size_t>(1, n * row_words) * sizeof(std::uint64_t);
  std::unique_ptr<std::uint64_t, FreeAligned> words(
      static_cast<std::uint64_t*>(mr->allocate(plane_bytes, 64)), FreeAligned{mr, plane_bytes});
  // If an allocation throws here, out has not been touched yet, though residues may already be
  // filled.
  std::pmr::vector<std::uint32_t> lo(n, mr), hi(n, mr);
  std::pmr::vector<std::uint32_t> entry_row(sparse_entries, mr);
  std::pmr::vector<unsigned char> entry_byte(sparse_entries, mr);
  // A write cursor for each sparse column, starting at the beginning of its list.
  std::pmr::vector<std::size_t> fill(sparse_start.begin(), sparse_start.end() - 1, mr);
  // The same residues listed by sequence: row j's are by_row_entry[
  // by_row_start[j] .. by_row_start[j+1]), each with its column.
  std::pmr::vector<std::uint32_t> entry_column(sparse_entries, mr);
  std::pmr::vector<std::size_t> by_row_start(n + 1, mr);
  std::pmr::vector<std::size_t> by_row_entry(sparse_entries, mr);
  std::pmr::vector<std::size_t> row_fill(sparse_entries == 0 ? 0 : n, mr);

  // Recode the dense columns, a block of 256 positions of one row at a time:
  // row by row from rows, block by block from columns (reading the block's
  // 256 columns side by side).
  {
    alignas(16) unsigned char raw[kBlockBits];
    alignas(16) unsigned char codes[kBlockBits];
    auto pack = [&](std::size_t j, std::size_t g, auto byte) {
      const std::size_t first = g * kBlockBits;
      const std::size_t count = std::min(kBlockBits, dense_length - first);
      for (std::size_t i = 0; i < count; ++i) {
        const unsigned char c = byte(first + i);
        raw[i] = c;
        codes[i] = code[c];
      }
      // Positions past the last column are filled with gaps, so the mask excludes them from the
      // counts.
      for (std::size_t i = count; i < kBlockBits; ++i) {
        raw[i] = kGap;
        codes[i] = 0;
      }
      PackBlock(raw, codes, planes, words.get() + j * row_words + g * 4 * (planes + 1));
    };
    if (seqs.by_row) {
      for (std::size_t j = 0; j < n; ++j) {
        const auto* row = reinterpret_cast<const unsigned char*>(seqs.strings[j].data());
        for (std::size_t g = 0; g < blocks; ++g)
          pack(j, g, [&](std::size_t p) { return row[position_column[p]]; });
      }
    } else {
      const unsigned char* column[kBlockBits];
      for (std::size_t g = 0; g < blocks; ++g) {
        const std::size_t first = g * kBlockBits;
        // In the last block only the leading pointers are set; pack does not ask for positions
        // beyond dense_length.
        for (std::size_t i = 0; i < kBlockBits && first + i < dense_length; ++i)
          column[i] = reinterpret_cast<const unsigned char*>(
              seqs.strings[position_column[first + i]].data());
        for (std::size_t j = 0; j < n; ++j)
          pack(j, g, [&](std::size_t p) { return column[p - first][j]; });
      }
    }
  }
  // Finds the range of blocks, from lo up to but not including hi, outside which the row has only
  // gaps. A row with no residue gets lo equal to hi.
  for (std::size_t j = 0; j < n; ++j) {
    const std::uint64_t* row = words.get() + j * row_words;
    auto empty = [&](std::size_t g) {
      const std::uint64_t* m = row + g * 4 * (planes + 1);
      return (m[0] | m[1] | m[2] | m[3]) == 0;
    };
    std::size_t first = 0, last = blocks;
    while (first < last && empty(first)) ++first;
    while (last > first && empty(last - 1)) --last;
    lo[j] = static_cast<std::uint32_t>(first);
    hi[j] = static_cast<std::uint32_t>(last);
  }

  // The residues of the sparse columns, in sequence order.
  auto add_entry = [&](std::size_t s, std::size_t j, unsigned char c) {
    entry_row[fill[s]] = static_cast<std::uint32_t>(j);
    entry_column[fill[s]] = static_cast<std::uint32_t>(s);
    entry_byte[fill[s]++] = c;
  };
  // Both layouts visit the sequences in ascending order for a given column, so entry_row rises
  // strictly within each list. The pair loop at the end depends on that.
  if (seqs.by_row) {
    for (std::size_t j = 0; j < n; ++j) {
      const auto* row = reinterpret_cast<const unsigned char*>(seqs.strings[j].data());
      for (std::size_t s = 0; s < sparse_columns; ++s)
        if (row[sparse_column[s]] != kGap) add_entry(s, j, row[sparse_column[s]]);
    }
  } else {
    for (std::size_t s = 0; s < sparse_columns; ++s) {
      const auto* column = reinterpret_cast<const unsigned char*>(seqs.strings[sparse_column[s]].data());
      for (std::size_t j = 0; j < n; ++j)
        if (column[j] != kGap) add_entry(s, j, column[j]);
    }
  }

  // The recoded columns: tiles of rows small enough to stay in cache.
  const kernels::PlaneRows plane_rows{words.get(), row_words, blocks, planes, lo.data(), hi.data()};
  const std::size_t row_bytes = std::max<std::size_t>(1, row_words) * sizeof(std::uint64_t);
  // A row of 4 blocks with 5 planes has 96 words, or 768 bytes, which gives tiles of 170 rows. The
  // clamp keeps very long rows from shrinking a tile below 16.
  const std::size_t tile = std::clamp<std::size_t>((128u << 10) / row_bytes, 16, 1024);
  for (std::size_t a0 = 0; a0 < n; a0 += tile) {
    const std::size_t a1 = std::min(n, a0 + tile);
    for (std::size_t b0 = a0; b0 < n; b0 += tile) {
      const std::size_t b1 = std::min(n, b0 + tile);
      for (std::size_t a = a0; a < a1; ++a) {
        // In a tile on the diagonal this skips b <= a, so each pair is handed over once and the
        // cell offset first - a - 1 cannot go negative.
        const std::size_t first = std::max(b0, a + 1);
        if (first < b1) row_kernel(plane_rows, a, first, b1, out.row(a) + (first - a - 1));
      }
    }
  }

  // The sparse columns, pair by pair, a sequence at a time, so that the
  // cells updated (those of one row of the triangle) stay in cache.
  for (std::size_t e = 0; e < sparse_entries; ++e) ++by_row_start[entry_row[e] + 1];
  // Turns counts into starts: rows with 2, 0 and 3 entries hold 0, 2, 0, 3 before the sum and 0,
  // 2, 2, 5 after it.
  for (std::size_t j = 0; j < n; ++j) by_row_start[j + 1] += by_row_start[j];
  {
    // The cursors are a copy because by_row_start must survive as the row bounds. With no sparse
    // entries row_fill is empty and nothing is copied.
    std::copy(by_row_start.begin(), by_row_start.begin() + static_cast<std::ptrdiff_t>(row_fill.size()),
              row_fill.begin());
    for (std::size_t e = 0; e < sparse_entries; ++e) by_row_entry[row_fill[entry_row[e]]++] = e;
  }
  for (std::size_t a = 0; a + 1 < n; ++a) {
    PairCounts* cells = out.row(a);  // cells[b - a - 1] is the pair (a, b)
    for (std::size_t i = by_row_start[a]; i < by_row_start[a + 1]; ++i) {
      const std::size_t e = by_row_entry[i];
      const std::uint32_t s = entry_column[e];
      const std::uint32_t w = weight(sparse_column[s]);
      const unsigned char c = entry_byte[e];
      // Starting after e reaches only later sequences of the same column, so entry_row[f] > a and
      // the index is valid. Entries at rows 1, 4 and 6 update (1,4) and (1,6) when a is 1, then
      // (4,6) when a is 4.
      for (std::size_t f = e + 1; f < sparse_start[s + 1]; ++f) {
        PairCounts& cell = cells[entry_row[f] - a - 1];
        // Gaps were never listed, so two entries of one column are an aligned position without
        // further testing. The weight is added in one step for all copies of the column.
        cell.aligned += w;
        cell.identical += (entry_byte[f] == c) * w;
      }
    }
  }
}

}  // namespace detail

// Empty weights count each column once, and the empty residues span turns off the per-sequence
// totals.
void CountAllPairs(const AlignedRows& rows, PairTriangle& out, std::pmr::memory_resource* mr,
                   Kernel kernel) {
  detail::CountPairs({rows.rows, rows.rows.size(), rows.length, true}, {}, out, {}, mr, kernel);
}

void CountAllPairs(const AlignedRows& rows, PairTriangle& out, std::pmr::memory_resource* mr) {
  CountAllPairs(rows, out, mr, BestKernel());
}

}  // namespace tclvimbrae
