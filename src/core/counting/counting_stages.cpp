// The engine's stages at work: the positions read a block at a time (in
// place or transposed from columns), the survey of residues, the dense
// positions recoded into bit-planes and the sparse ones gathered by
// sequence, and the sparse positions counted for a block of rows.
#include "core/counting/counting_stages.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tclvimbrae::counting {
namespace {

constexpr std::size_t kBlockBits = kernels::kBlockBits;

// Positions per block read in place, and the bytes of a copied block.
constexpr std::size_t kInPlaceWidth = 16384;
constexpr std::size_t kCopyBytes = 256 << 10;

unsigned PlanesFor(std::size_t distinct) noexcept {
  unsigned b = 0;
  while ((std::size_t{1} << b) < distinct) ++b;
  return b;
}

// Turns 256 bytes into the mask and planes of one block (planes + 1 groups
// of four words), the residues coded by code[].
void PackBlock(const unsigned char* raw, const std::array<unsigned char, 256>& code,
               unsigned planes, std::uint64_t* block) noexcept {
  alignas(16) unsigned char codes[kBlockBits];
  for (std::size_t i = 0; i < kBlockBits; ++i) codes[i] = code[raw[i]];
  for (std::size_t w = 0; w < 4; ++w) {
    std::uint64_t mask = 0;
    std::array<std::uint64_t, 8> plane{};
#if defined(__SSE2__)
    const __m128i gap = _mm_set1_epi8(static_cast<char>(kGap));
    for (std::size_t q = 0; q < 4; ++q) {
      const std::size_t at = w * 64 + q * 16;
      const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + at));
      const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(codes + at));
      const auto gaps = static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(r, gap)));
      mask |= (~gaps & 0xFFFFu) << (16 * q);
      for (unsigned t = 0; t < planes; ++t) {
        // Shifting each 16-bit lane left by 7 - t brings bit t of both of
        // its bytes to their top bits.
        const __m128i top = _mm_sll_epi16(c, _mm_cvtsi32_si128(static_cast<int>(7 - t)));
        plane[t] |= static_cast<std::uint64_t>(_mm_movemask_epi8(top)) << (16 * q);
      }
    }
#else
    for (std::size_t i = 0; i < 64; ++i) {
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (raw[w * 64 + i] != kGap) mask |= bit;
      for (unsigned t = 0; t < planes; ++t)
        if ((codes[w * 64 + i] >> t) & 1u) plane[t] |= bit;
    }
#endif
    block[w] = mask;
    for (unsigned t = 0; t < planes; ++t) block[4 * (t + 1) + w] = plane[t];
  }
}

}  // namespace

// ---- Reading -------------------------------------------------------------

namespace {

// Positions per block: no more than there are (at least 1), and for a
// copied block no more than kCopyBytes in all.
std::size_t WidthFor(const AlignmentView& view, std::span<const std::uint32_t> weights,
                     bool copy) noexcept {
  std::uint64_t positions = weights.empty() ? view.length : 0;
  for (const std::uint32_t w : weights) positions += w;
  std::size_t width = kInPlaceWidth;
  if (copy)
    width = std::clamp<std::size_t>(kCopyBytes / std::max<std::size_t>(view.n, 1) / 64 * 64, 64,
                                    kInPlaceWidth);
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(positions, 1, width));
}

}  // namespace

PositionReader::PositionReader(const AlignmentView& view, std::span<const std::uint32_t> weights,
                               std::pmr::memory_resource* mr)
    : view_(view),
      weights_(weights),
      copy_(view.layout == Layout::kColumns || !weights.empty()),
      width_(WidthFor(view, weights, copy_)),
      buffer_(copy_ ? view.n * width_ : 0, mr),
      source_(copy_ ? width_ : 0, mr),
      all_(mr),
      all_source_(mr) {}

void PositionReader::Restart() noexcept {
  column_ = 0;
  copies_ = 0;
}

std::size_t PositionReader::Next() noexcept {
  if (!copy_ || kept_) {
    const std::size_t end = kept_ ? total_ : view_.length;
    first_ = column_;
    const std::size_t m = std::min(width_, end - column_);
    column_ += m;
    return m;
  }
  const std::size_t m = Fill();
  Copy(m, buffer_.data(), width_);
  return m;
}

// The columns of the next block's positions into source_; their number.
std::size_t PositionReader::Fill() noexcept {
  const std::size_t length = view_.length;
  std::size_t m = 0;
  while (m < width_ && column_ < length) {
    const std::uint32_t w = weight(column_);
    const std::size_t take = std::min<std::size_t>(w - copies_, width_ - m);
    for (std::size_t t = 0; t < take; ++t) source_[m++] = static_cast<std::uint32_t>(column_);
    copies_ += static_cast<std::uint32_t>(take);
    if (copies_ == w) {
      ++column_;
      copies_ = 0;
    }
  }
  return m;
}

bool PositionReader::Keep(std::size_t limit) {
  if (!copy_ || kept_ || view_.n == 0) return false;
  std::uint64_t total = weights_.empty() ? view_.length : 0;
  for (const std::uint32_t w : weights_) total += w;
  if (total == 0 || total > limit / view_.n) return false;
  all_.resize(view_.n * total);
  all_source_.resize(total);
  Restart();
  for (std::size_t p = 0, m; (m = Fill()) != 0; p += m) {
    Copy(m, all_.data() + p, total);
    std::copy(source_.begin(), source_.begin() + static_cast<std::ptrdiff_t>(m),
              all_source_.begin() + static_cast<std::ptrdiff_t>(p));
  }
  kept_ = true;
  total_ = total;
  Restart();
  return true;
}

#if defined(__SSE2__)
// Bytes j..j+15 of 16 columns into 16 rows of 16 bytes: row i of the
// block at to + i * stride.
void Transpose16(const unsigned char* const* column, std::size_t j, unsigned char* to,
                 std::size_t stride) noexcept {
  __m128i r[16], t[16];
  for (int c = 0; c < 16; ++c)
    r[c] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(column[c] + j));
  // Four rounds of interleaving; afterwards r[x] holds row bitreverse(x).
  for (int i = 0; i < 8; ++i) {
    t[i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
    t[i + 8] = _mm_unpackhi_epi8(r[2 * i], r[2 * i + 1]);
  }
  for (int i = 0; i < 8; ++i) {
    r[i] = _mm_unpacklo_epi16(t[2 * i], t[2 * i + 1]);
    r[i + 8] = _mm_unpackhi_epi16(t[2 * i], t[2 * i + 1]);
  }
  for (int i = 0; i < 8; ++i) {
    t[i] = _mm_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
    t[i + 8] = _mm_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
  }
  for (int i = 0; i < 8; ++i) {
    r[i] = _mm_unpacklo_epi64(t[2 * i], t[2 * i + 1]);
    r[i + 8] = _mm_unpackhi_epi64(t[2 * i], t[2 * i + 1]);
  }
  constexpr int kRowOf[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  for (int x = 0; x < 16; ++x)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + kRowOf[x] * stride), r[x]);
}
#endif

// The positions of source_[0..m) into rows of `stride` bytes at `to`, 16
// at a time so that the 16 columns read side by side stay in cache while
// every row takes its 16 bytes.
void PositionReader::Copy(std::size_t m, unsigned char* to_rows, std::size_t stride) noexcept {
  constexpr std::size_t kSide = 16;
  const std::size_t n = view_.n;
  if (n == 0) return;
  for (std::size_t p0 = 0; p0 < m; p0 += kSide) {
    const std::size_t count = std::min(kSide, m - p0);
    const std::uint32_t* k = source_.data() + p0;
    unsigned char* to = to_rows + p0;
    if (view_.layout == Layout::kRows) {
      for (std::size_t j = 0; j < n; ++j)
        for (std::size_t t = 0; t < count; ++t) to[j * stride + t] = base(j)[k[t]];
      continue;
    }
    const unsigned char* column[kSide];
    for (std::size_t t = 0; t < kSide; ++t) column[t] = base(k[t < count ? t : 0]);
    std::size_t j = 0;
#if defined(__SSE2__)
    if (count == kSide)
      for (; j + kSide <= n; j += kSide) Transpose16(column, j, to + j * stride, stride);
#endif
    for (; j < n; ++j)
      for (std::size_t t = 0; t < count; ++t) to[j * stride + t] = column[t][j];
  }
}

void CountResidues(const PositionReader& reader, std::size_t n, std::size_t m,
                   std::uint32_t* counts) noexcept {
  std::fill(counts, counts + m, 0u);
  for (std::size_t j = 0; j < n; ++j) {
    const unsigned char* row = reader.row(j);
    for (std::size_t i = 0; i < m; ++i) counts[i] += row[i] != kGap;
  }
}

void AddSequenceResidues(const PositionReader& reader, std::size_t m,
                         std::span<std::size_t> residues) noexcept {
  for (std::size_t j = 0; j < residues.size(); ++j) {
    const unsigned char* row = reader.row(j);
    std::size_t count = 0;
    for (std::size_t i = 0; i < m; ++i) count += row[i] != kGap;
    residues[j] += count;
  }
}

// ---- Survey --------------------------------------------------------------

bool Survey(PositionReader& reader, std::size_t n, std::span<std::uint64_t> positions_at,
            std::span<std::size_t> residues, Output& out) {
  std::pmr::vector<std::uint32_t> counts(reader.width(), reader.resource());
  reader.Restart();
  while (const std::size_t m = reader.Next()) {
    if (!out.KeepGoing()) return false;
    CountResidues(reader, n, m, counts.data());
    for (std::size_t i = 0; i < m; ++i) ++positions_at[counts[i]];
    AddSequenceResidues(reader, m, residues);
  }
  return true;
}

// ---- Recoding ------------------------------------------------------------

bool DenseAlphabet(PositionReader& reader, std::size_t n, const Plan& plan,
                   std::array<unsigned char, 256>& code, std::size_t& distinct, Output& out) {
  std::array<bool, 256> seen{};
  if (plan.dense_positions > 0) {
    std::pmr::vector<std::uint32_t> counts(reader.width(), reader.resource());
    std::pmr::vector<std::uint32_t> dense(reader.width(), reader.resource());
    reader.Restart();
    while (const std::size_t m = reader.Next()) {
      if (!out.KeepGoing()) return false;
      CountResidues(reader, n, m, counts.data());
      std::size_t d = 0;
      for (std::size_t i = 0; i < m; ++i) {
        dense[d] = static_cast<std::uint32_t>(i);
        d += UseOf(plan, counts[i]) == Use::kDense;
      }
      for (std::size_t j = 0; j < n; ++j) {
        const unsigned char* row = reader.row(j);
        for (std::size_t q = 0; q < d; ++q) seen[row[dense[q]]] = true;
      }
    }
  }
  seen[kGap] = false;
  code.fill(0);
  distinct = 0;
  for (std::size_t c = 0; c < 256; ++c)
    if (seen[c]) code[c] = static_cast<unsigned char>(distinct++);
  return true;
}

void AlignedWords::Allocate(std::size_t count) {
  Release();
  const std::size_t bytes = std::max<std::size_t>(count, 1) * sizeof(std::uint64_t);
  words_ = static_cast<std::uint64_t*>(mr_->allocate(bytes, 64));
  count_ = std::max<std::size_t>(count, 1);
  std::memset(words_, 0, bytes);
}

void AlignedWords::Release() noexcept {
  if (words_ != nullptr) mr_->deallocate(words_, count_ * sizeof(std::uint64_t), 64);
  words_ = nullptr;
}

kernels::PlaneRows Recoded::rows() const noexcept {
  return {words.data(), row_words, blocks, planes, lo.data(), hi.data()};
}

namespace {

// Fills a Recoded block by block of the reader: dense positions staged 256
// at a time for every row, then packed; sparse residues listed position by
// position.
class Recoder {
 public:
  Recoder(std::size_t n, std::size_t width, const Plan& plan,
          const std::array<unsigned char, 256>& code, Recoded& recoded,
          std::pmr::memory_resource* mr)
      : n_(n),
        plan_(plan),
        code_(code),
        r_(recoded),
        stage_(plan.dense_positions > 0 ? kBlockBits : 0, mr),
        counts_(width, mr),
        dense_(width, mr),
        sparse_(width, mr),
        run_(width, mr),
        fill_(width, mr) {}

  void Block(const PositionReader& reader, std::size_t m) noexcept {
    CountResidues(reader, n_, m, counts_.data());
    // The block's dense and sparse positions, in one pass.
    const Plan plan = plan_;
    std::size_t d = 0, s = 0;
    for (std::size_t i = 0; i < m; ++i) {
      const Use use = UseOf(plan, counts_[i]);
      dense_[d] = sparse_[s] = static_cast<std::uint32_t>(i);
      d += use == Use::kDense;
      s += use == Use::kSparse;
    }
    StageDense(reader, d);
    GatherSparse(reader, s);
  }

  void Finish() noexcept {
    // A last block part filled: its other positions stay empty (no
    // residue, no plane bit), as gaps.
    if (staged_ > 0) {
      ++group_;
      staged_ = 0;
    }
  }

 private:
  // The block's dense positions, a piece of the current block of 256 at a
  // time (a block may span blocks of positions read): each row's piece
  // packed as a block with gaps elsewhere, and its bits added to the row's
  // block, so that no more than one row's bytes are staged at a time.
  void StageDense(const PositionReader& reader, std::size_t d) noexcept {
    const std::size_t block_words = 4 * (r_.planes + 1);
    for (std::size_t q = 0; q < d;) {
      const std::size_t take = std::min(d - q, kBlockBits - staged_);
      // The piece's bits in each of the block's four words.
      std::uint64_t piece[4];
      for (std::size_t w = 0; w < 4; ++w) {
        const std::size_t lo = std::clamp<std::size_t>(staged_, w * 64, w * 64 + 64);
        const std::size_t hi = std::clamp<std::size_t>(staged_ + take, w * 64, w * 64 + 64);
        piece[w] = hi == lo        ? 0
                   : hi - lo == 64 ? ~std::uint64_t{0}
                                   : ((std::uint64_t{1} << (hi - lo)) - 1) << (lo - w * 64);
      }
      unsigned char* to = stage_.data();
      std::uint64_t packed[4 * 9];
      for (std::size_t j = 0; j < n_; ++j) {
        const unsigned char* row = reader.row(j);
        std::memset(to, kGap, kBlockBits);
        for (std::size_t t = 0; t < take; ++t) to[staged_ + t] = row[dense_[q + t]];
        PackBlock(to, code_, r_.planes, packed);
        std::uint64_t* block = r_.words.data() + j * r_.row_words + group_ * block_words;
        for (std::size_t k = 0; k < block_words; ++k) block[k] |= packed[k] & piece[k % 4];
      }
      staged_ += take;
      q += take;
      if (staged_ == kBlockBits) {
        ++group_;
        staged_ = 0;
      }
    }
  }

  // Runs of copies of one column among the block's s sparse positions
  // become one position of that weight (sparse_[u], run_[u]).
  std::size_t MergeCopies(const PositionReader& reader, std::size_t s) noexcept {
    std::size_t runs = 0;
    for (std::size_t u = 0; u < s; ++u) {
      const std::uint32_t i = sparse_[u];
      if (runs > 0 && sparse_[runs - 1] + run_[runs - 1] == i &&
          reader.column(sparse_[runs - 1]) == reader.column(i)) {
        ++run_[runs - 1];
      } else {
        sparse_[runs] = i;
        run_[runs++] = 1;
      }
    }
    return runs;
  }

  void GatherSparse(const PositionReader& reader, std::size_t s) noexcept {
    s = MergeCopies(reader, s);
    for (std::size_t u = 0; u < s; ++u) {
      fill_[u] = entries_;
      entries_ += counts_[sparse_[u]];
      r_.column_end[position_ + u] = entries_;
      r_.weight[position_ + u] = run_[u];
    }
    for (std::size_t j = 0; j < n_; ++j) {
      const unsigned char* row = reader.row(j);
      for (std::size_t u = 0; u < s; ++u) {
        const unsigned char c = row[sparse_[u]];
        if (c == kGap) continue;
        r_.entries[fill_[u]++] = {static_cast<std::uint32_t>(j),
                                  static_cast<std::uint32_t>(position_ + u), c};
      }
    }
    position_ += s;
  }

 public:
  // The sparse positions and entries filled.
  std::size_t positions() const noexcept { return position_; }
  std::uint64_t entries() const noexcept { return entries_; }

 private:
  std::size_t n_;
  const Plan& plan_;
  const std::array<unsigned char, 256>& code_;
  Recoded& r_;
  std::pmr::vector<unsigned char> stage_;  // one row's kBlockBits bytes
  std::pmr::vector<std::uint32_t> counts_, dense_, sparse_, run_;
  std::pmr::vector<std::uint64_t> fill_;
  std::size_t staged_ = 0, group_ = 0, position_ = 0;
  std::uint64_t entries_ = 0;
};

// Each row's first and last block with a residue.
void FindRowSpans(std::size_t n, Recoded& r) noexcept {
  const std::size_t block_words = 4 * (r.planes + 1);
  for (std::size_t j = 0; j < n; ++j) {
    const std::uint64_t* row = r.words.data() + j * r.row_words;
    auto empty = [&](std::size_t g) {
      const std::uint64_t* m = row + g * block_words;
      return (m[0] | m[1] | m[2] | m[3]) == 0;
    };
    std::size_t first = 0, last = r.blocks;
    while (first < last && empty(first)) ++first;
    while (last > first && empty(last - 1)) --last;
    r.lo[j] = static_cast<std::uint32_t>(first);
    r.hi[j] = static_cast<std::uint32_t>(last);
  }
}

// The sparse entries listed by sequence: a counting sort by row.
void IndexByRow(std::size_t n, Recoded& r) {
  for (const Recoded::Entry& e : r.entries) ++r.row_start[e.row + 1];
  for (std::size_t j = 0; j < n; ++j) r.row_start[j + 1] += r.row_start[j];
  std::pmr::vector<std::uint64_t> cursor(r.row_start.begin(), r.row_start.end() - 1,
                                         r.row_start.get_allocator());
  for (std::size_t e = 0; e < r.entries.size(); ++e) r.by_row[cursor[r.entries[e].row]++] = e;
}

void SizeRecoded(std::size_t n, const Plan& plan, std::size_t distinct, Recoded& r) {
  r.planes = PlanesFor(distinct);
  r.blocks = plan.blocks;
  r.row_words = r.blocks * 4 * (r.planes + 1);
  r.words.Allocate(n * r.row_words);
  r.lo.assign(n, 0);
  r.hi.assign(n, 0);
  r.entries.resize(plan.sparse_entries);
  r.column_end.resize(plan.sparse_positions);
  r.weight.resize(plan.sparse_positions);
  r.row_start.assign(n + 1, 0);
  r.by_row.resize(plan.sparse_entries);
}

}  // namespace

bool Recode(PositionReader& reader, std::size_t n, const Plan& plan,
            const std::array<unsigned char, 256>& code, std::size_t distinct, Recoded& recoded,
            Output& out) {
  SizeRecoded(n, plan, distinct, recoded);
  Recoder recoder(n, reader.width(), plan, code, recoded, reader.resource());
  reader.Restart();
  while (const std::size_t m = reader.Next()) {
    if (!out.KeepGoing()) return false;
    recoder.Block(reader, m);
  }
  recoder.Finish();
  // Merged copies leave the tail of the sparse storage unused.
  recoded.entries.resize(recoder.entries());
  recoded.column_end.resize(recoder.positions());
  FindRowSpans(n, recoded);
  IndexByRow(n, recoded);
  return true;
}

// ---- Sparse counting -----------------------------------------------------

void CountSparse(const Recoded& r, const PairRowBlock& block, PairCounts* cells) noexcept {
  const std::size_t n = block.n, first = block.first;
  for (std::size_t a = block.first; a < block.last && a + 1 < n; ++a) {
    // row[b - a - 1] is the pair (a, b).
    PairCounts* row = cells + (TriangleRow(n, a) - TriangleRow(n, first));
    for (std::uint64_t i = r.row_start[a]; i < r.row_start[a + 1]; ++i) {
      const std::uint64_t e = r.by_row[i];
      const unsigned char c = r.entries[e].byte;
      const std::uint32_t position = r.entries[e].position;
      const std::uint64_t end = r.column_end[position];
      const std::uint32_t w = r.weight[position];
      for (std::uint64_t f = e + 1; f < end; ++f) {
        PairCounts& cell = row[r.entries[f].row - a - 1];
        cell.aligned += w;
        cell.identical += (r.entries[f].byte == c) * w;
      }
    }
  }
}

void StartSparse(const Recoded& r, std::size_t a, std::size_t first,
                 const Recoded::Entry** cursors) noexcept {
  const auto before = [](const Recoded::Entry& entry, std::size_t b) { return entry.row < b; };
  const Recoded::Entry* const entries = r.entries.data();
  for (std::uint64_t i = r.row_start[a]; i < r.row_start[a + 1]; ++i) {
    const Recoded::Entry& mine = entries[r.by_row[i]];
    // The position's entries after a's, in row order, from `first` on.
    const Recoded::Entry* from = &mine + 1;
    const Recoded::Entry* to = entries + r.column_end[mine.position];
    if (first > std::size_t{a} + 1) from = std::lower_bound(from, to, first, before);
    *cursors++ = from;
  }
}

void CountSparseStep(const Recoded& r, std::size_t a, std::size_t first, std::size_t last,
                     const Recoded::Entry** cursors, PairCounts* row) noexcept {
  const Recoded::Entry* const entries = r.entries.data();
  for (std::uint64_t i = r.row_start[a]; i < r.row_start[a + 1]; ++i, ++cursors) {
    const Recoded::Entry& mine = entries[r.by_row[i]];
    const std::uint32_t w = r.weight[mine.position];
    const Recoded::Entry* from = *cursors;
    const Recoded::Entry* const to = entries + r.column_end[mine.position];
    for (; from < to && from->row < last; ++from) {
      PairCounts& cell = row[from->row - first];
      cell.aligned += w;
      cell.identical += (from->byte == mine.byte) * w;
    }
    *cursors = from;
  }
}

}  // namespace tclvimbrae::counting
