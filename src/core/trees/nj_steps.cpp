// Neighbour joining's set-up, its join and the upkeep of its rows and
// triangle (see nj_joiner.h).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "core/trees/nj_joiner.h"
#include "core/trees/nj_scan.h"

namespace tclvimbrae {

Joiner::Joiner(std::span<double> upper, std::size_t n, Rng& rng, Tree& tree,
               std::pmr::memory_resource* mr, NjSearch search)
    : upper_(upper),
      floats_at_(reinterpret_cast<float*>(upper.data())),
      n_(n),
      width_(n),
      r_(n),
      rng_(rng),
      tree_(tree),
      mr_(mr),
      search_(search),
      code_(2 * n - 2),
      node_of_(n, mr),
      slot_of_(2 * n - 2, 0, mr),
      sums_(2 * n - 2, 0.0, mr),
      live_(2 * n - 2, 0, mr),
      rows_(mr),
      head_(2 * n - 2, 0, mr),
      slots_(n, mr),
      place_(n, mr),
      slot_sums_(mr),
      fresh_(n, mr),
      row_q_(mr),
      row_count_(mr),
      compacted_at_(n) {
  rows_.reserve(2 * n - 2);
  for (std::size_t k = 0; k < 2 * n - 2; ++k) rows_.emplace_back();
  for (std::size_t a = 0; a < n; ++a) {
    node_of_[a] = static_cast<std::int32_t>(a);
    slot_of_[a] = static_cast<std::uint32_t>(a);
    live_[a] = 1;
    slots_[a] = static_cast<std::uint32_t>(a);
    place_[a] = static_cast<std::uint32_t>(a);
  }
  SumRows();
  SortLeafRows();
}

// R(a) adds row a's cells in column order, from 0.0 (the diagonal's 0
// changes no sum), the cells left of the diagonal coming from the rows
// above: row k adds its cell (k, j) to R(j) as its turn comes, and all of
// its cells to R(k). Notes whether every cell is a float exactly.
void Joiner::SumRows() noexcept {
  bool exact = true;
  for (std::size_t k = 0; k < n_; ++k) {
    const double* row = upper_.data() + TriangleRow(n_, k) - k - 1;
    double sum = sums_[k];
    for (std::size_t j = k + 1; j < n_; ++j) {
      sum += row[j];
      sums_[j] += row[j];
      exact &= IsFloat(row[j]);
    }
    sums_[k] = sum;
  }
  exact_ = exact;
}

// Leaf a's row holds the leaves after it.
void Joiner::SortLeafRows() {
  for (std::size_t a = 0; a + 1 < n_; ++a) {
    const double* cells = upper_.data() + TriangleRow(n_, a) - a - 1;
    std::pmr::vector<std::uint32_t>& row = rows_[a];
    row.resize(n_ - a - 1);
    for (std::size_t k = a + 1; k < n_; ++k) {
      row[k - a - 1] = code_.Make(cells[k], static_cast<std::uint32_t>(k));
    }
    std::sort(row.begin(), row.end());
  }
}

// Joined nodes' entries are dropped from every row whenever a tenth of the
// nodes have gone since the last time.
void Joiner::CompactRows() noexcept {
  if (10 * r_ >= 9 * compacted_at_) return;
  compacted_at_ = r_;
  for (std::size_t i = 0; i < r_; ++i) {
    const std::int32_t a = node_of_[slots_[i]];
    std::pmr::vector<std::uint32_t>& row = rows_[a];
    std::size_t kept = 0;
    for (const std::uint32_t e : row) {
      if (live_[code_.Node(e)]) row[kept++] = e;
    }
    row.resize(kept);
    head_[a] = 0;
  }
}

// Renumbers the live slots 0..r-1 in their order and moves their cells to
// the triangle of r slots (doubles noting whether each is a float exactly).
void Joiner::CloseUpSlots() noexcept {
  if (floats_) {
    CloseUp(floats_at_);
  } else {
    exact_ = CloseUp(upper_.data());
  }
}

// Every cell moves to a place at or before its own, and they are moved in
// order, so none is overwritten unread. Returns whether every cell moved is
// a float exactly.
template <class Value>
bool Joiner::CloseUp(Value* cells) noexcept {
  bool exact = true;
  std::size_t next = 0;
  for (std::size_t s = 0; s < width_; ++s) {
    if (node_of_[s] < 0) continue;
    // Cell (s, t) is at from + t, cell (next, t_new) at to + t_new (both
    // indices wrap below 0 for the first row, back as t is added).
    const std::size_t from = TriangleRow(width_, s) - s - 1;
    const std::size_t to = TriangleRow(r_, next) - next - 1;
    std::size_t t_new = next + 1;
    for (std::size_t t = s + 1; t < width_; ++t) {
      if (node_of_[t] < 0) continue;
      const Value x = cells[from + t];
      cells[to + t_new++] = x;
      if constexpr (std::is_same_v<Value, double>) exact &= IsFloat(x);
    }
    // place_ is indexed by slot: the new slot's index in slots_.
    const std::int32_t node = node_of_[s];
    const std::uint32_t index = place_[s];
    node_of_[next] = node;
    slot_of_[node] = static_cast<std::uint32_t>(next);
    slots_[index] = static_cast<std::uint32_t>(next);
    place_[next] = index;
    ++next;
  }
  for (std::size_t s = next; s < width_; ++s) node_of_[s] = -1;
  width_ = r_;
  return exact;
}

namespace {

// Cells are changed in blocks of this many, each read into a buffer before
// it is written.
constexpr std::size_t kBlock = 512;

}  // namespace

// The cells as floats (each a float exactly), in place, from the first
// block on: a block's floats take half the bytes its doubles did, so they
// go no further than the doubles already read.
void Joiner::Narrow() noexcept {
  const std::size_t cells = UpperCells(width_);
  auto* bytes = reinterpret_cast<unsigned char*>(upper_.data());
  double wide[kBlock];
  float narrow[kBlock];
  for (std::size_t i = 0; i < cells; i += kBlock) {
    const std::size_t k = std::min(kBlock, cells - i);
    std::memcpy(wide, bytes + i * sizeof(double), k * sizeof(double));
    for (std::size_t j = 0; j < k; ++j) narrow[j] = static_cast<float>(wide[j]);
    std::memcpy(bytes + i * sizeof(float), narrow, k * sizeof(float));
  }
  floats_ = true;
}

// The cells as doubles again, in place, from the last block back: a block's
// doubles start no earlier than its floats did, after the floats not yet
// read.
void Joiner::Widen() noexcept {
  auto* bytes = reinterpret_cast<unsigned char*>(upper_.data());
  double wide[kBlock];
  float narrow[kBlock];
  for (std::size_t end = UpperCells(width_); end > 0;) {
    const std::size_t k = std::min(kBlock, end);
    const std::size_t i = end - k;
    std::memcpy(narrow, bytes + i * sizeof(float), k * sizeof(float));
    for (std::size_t j = 0; j < k; ++j) wide[j] = static_cast<double>(narrow[j]);
    std::memcpy(bytes + i * sizeof(double), wide, k * sizeof(double));
    end = i;
  }
  floats_ = false;
}

// The new node's distances to the live nodes, written over slot pair.lo's
// cells (of type Value) and, in the list's order, into fresh_; each added
// to the sums, to R of the new node (returned) and to row_u.
template <class Value>
double Joiner::JoinCells(Value* cells, SlotPair pair, double dab,
                         std::pmr::vector<std::uint32_t>& row_u) {
  double sum_u = 0.0;
  std::size_t j = 0;
  for (std::size_t i = 0; i < r_; ++i) {
    const std::size_t k = slots_[i];
    if (k == pair.lo || k == pair.hi) continue;
    const double dak = cells[Cell(pair.hi, k)];
    Value& dbk = cells[Cell(pair.lo, k)];
    const double duk = (dak + dbk - dab) / 2.0;
    const std::int32_t node_k = node_of_[k];
    sums_[node_k] += duk - dak - dbk;
    sum_u += duk;
    // (A distance past the float range, possible only where joins made
    // distances negative, is not converted: the cells are made doubles
    // and written again from fresh_ anyway.)
    if constexpr (std::is_same_v<Value, float>) {
      dbk = std::fabs(duk) <= std::numeric_limits<float>::max() ? static_cast<float>(duk) : 0.0f;
    } else {
      dbk = duk;
    }
    fresh_[j++] = duk;
    row_u.push_back(code_.Make(duk, static_cast<std::uint32_t>(node_k)));
  }
  return sum_u;
}

// Joins the nodes of slots sa > sb into a new node in slot sb. The new
// distances are written as the cells are kept; when they are floats and a
// new distance is not one exactly, the cells are made doubles and the new
// ones written again.
void Joiner::Join(std::size_t sa, std::size_t sb) {
  const std::int32_t node_a = node_of_[sa];
  const std::int32_t node_b = node_of_[sb];
  const double dab = Distance(sa, sb);
  const double va = dab / 2.0 + (sums_[node_a] - sums_[node_b]) / (2.0 * m_);
  const double vb = dab - va;
  const std::int32_t u = tree_.Add(-1);
  tree_.Attach(u, node_a, va);
  tree_.Attach(u, node_b, vb);
  live_[node_a] = 0;
  live_[node_b] = 0;
  for (const std::int32_t gone : {node_a, node_b}) {
    rows_[gone].clear();
    rows_[gone].shrink_to_fit();
  }
  std::pmr::vector<std::uint32_t>& row_u = rows_[u];
  row_u.reserve(r_ - 2);
  const double sum_u = floats_ ? JoinCells(floats_at_, {sb, sa}, dab, row_u)
                               : JoinCells(upper_.data(), {sb, sa}, dab, row_u);
  bool exact = floats_ || exact_;
  for (std::size_t j = 0; exact && j < r_ - 2; ++j) exact = IsFloat(fresh_[j]);
  if (floats_ && !exact) {
    Widen();
    std::size_t j = 0;
    for (std::size_t i = 0; i < r_; ++i) {
      const std::size_t k = slots_[i];
      if (k != sa && k != sb) upper_[Cell(sb, k)] = fresh_[j++];
    }
  }
  exact_ = exact;
  std::sort(row_u.begin(), row_u.end());
  sums_[u] = sum_u;
  live_[u] = 1;
  node_of_[sb] = u;
  node_of_[sa] = -1;
  slot_of_[u] = static_cast<std::uint32_t>(sb);
  // Slot sa leaves the list.
  const std::uint32_t moved = slots_[r_ - 1];
  slots_[place_[sa]] = moved;
  place_[moved] = place_[sa];
  --r_;
}

// The last three, in slot order (the order of the leaves' input).
void Joiner::Finish() {
  std::sort(slots_.begin(), slots_.begin() + 3);
  const std::size_t s0 = slots_[0], s1 = slots_[1], s2 = slots_[2];
  const double d01 = Distance(s0, s1), d02 = Distance(s0, s2), d12 = Distance(s1, s2);
  tree_.root = tree_.Add(-1);
  tree_.Attach(tree_.root, node_of_[s0], (d01 + d02 - d12) / 2.0);
  tree_.Attach(tree_.root, node_of_[s1], (d01 + d12 - d02) / 2.0);
  tree_.Attach(tree_.root, node_of_[s2], (d02 + d12 - d01) / 2.0);
}

}  // namespace tclvimbrae
