// Neighbour joining's search for the pair of least Q: the pruned search of
// the sorted rows, the scan of every pair, and the choice among tied pairs
// (see nj_joiner.h).
#include <algorithm>
#include <limits>

#include "core/trees/nj_joiner.h"
#include "core/trees/nj_scan.h"

namespace tclvimbrae {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The pruned search gives up, and every pair is scanned instead, once it
// has visited more entries than this share of the live pairs (a visit
// costs several times a pair of the plain scan); after a scan, the rows are
// searched again when they would have taken less than half of that.
constexpr std::size_t kPrunedShare = 4;

}  // namespace

double Joiner::MaxSum() const noexcept {
  double max_sum = -kInfinity;
  for (std::size_t i = 0; i < r_; ++i) max_sum = std::max(max_sum, sums_[node_of_[slots_[i]]]);
  return max_sum;
}

// A first least Q: that of each row's nearest live node; each row's head
// passes the entries of nodes joined since.
double Joiner::FirstBound() noexcept {
  double best = kInfinity;
  for (std::size_t i = 0; i < r_; ++i) {
    const std::size_t s = slots_[i];
    const std::int32_t a = node_of_[s];
    const std::pmr::vector<std::uint32_t>& row = rows_[a];
    std::uint32_t h = head_[a];
    while (h < row.size() && !live_[code_.Node(row[h])]) ++h;
    head_[a] = h;
    if (h == row.size()) continue;
    const std::uint32_t b = code_.Node(row[h]);
    best = std::min(best, QOf(Distance(s, slot_of_[b]), sums_[a], sums_[b]));
  }
  return best;
}

// Every pair whose Q is at most the least so far, each once; gives up
// (false) once it has visited more entries than the plain scan would be
// worth, unless the search is to be pruned whatever it costs.
bool Joiner::PrunedSearch(double max_sum, Least& least) noexcept {
  least = {FirstBound(), 0, {0, 0}};
  const std::size_t cap = search_ == NjSearch::kPruned ? SIZE_MAX : Pairs() / kPrunedShare + r_;
  std::size_t visits = 0;
  for (std::size_t i = 0; i < r_; ++i) {
    const std::size_t s = slots_[i];
    const std::int32_t a = node_of_[s];
    const std::pmr::vector<std::uint32_t>& row = rows_[a];
    const double ra = sums_[a];
    const double reach = ra + max_sum;
    std::size_t k = head_[a];
    for (; k < row.size(); ++k) {
      const std::uint32_t e = row[k];
      const double bound = m_ * code_.Bound(e);
      if (bound - reach > least.q) break;
      const std::uint32_t b = code_.Node(e);
      if (!live_[b]) continue;
      const double rb = sums_[b];
      if (bound - (ra + rb) > least.q) continue;
      const std::size_t t = slot_of_[b];
      const double q = QOf(Distance(s, t), ra, rb);
      if (q < least.q) least = {q, 0, {0, 0}};
      if (q == least.q && ++least.count == 1) least.first = {std::min(s, t), std::max(s, t)};
    }
    visits += k - head_[a];
    if (visits > cap) return false;
  }
  return true;
}

// Of the count pairs at the least Q the pruned search found, the one a
// uniform draw picks in slot order: the search again, with the least Q known,
// collecting them.
Joiner::SlotPair Joiner::PrunedTie(double max_sum, const Least& least) {
  const std::size_t pick = rng_.Below(least.count);
  std::pmr::vector<std::uint64_t> tied(mr_);
  tied.reserve(least.count);
  for (std::size_t i = 0; i < r_; ++i) {
    const std::size_t s = slots_[i];
    const std::int32_t a = node_of_[s];
    const std::pmr::vector<std::uint32_t>& row = rows_[a];
    const double ra = sums_[a];
    const double reach = ra + max_sum;
    for (std::size_t k = head_[a]; k < row.size(); ++k) {
      const double bound = m_ * code_.Bound(row[k]);
      if (bound - reach > least.q) break;
      const std::uint32_t b = code_.Node(row[k]);
      if (!live_[b] || bound - (ra + sums_[b]) > least.q) continue;
      const std::size_t t = slot_of_[b];
      if (QOf(Distance(s, t), ra, sums_[b]) == least.q) {
        tied.push_back(std::uint64_t{std::min(s, t)} * width_ + std::max(s, t));
      }
    }
  }
  std::nth_element(tied.begin(), tied.begin() + static_cast<std::ptrdiff_t>(pick), tied.end());
  const std::uint64_t key = tied[pick];
  return {static_cast<std::size_t>(key / width_), static_cast<std::size_t>(key % width_)};
}

// Every pair, row by row of the triangle (its cells made floats when every
// live distance is one exactly; closed up first once the columns of the
// slots that have left, scanned in vain, have cost about as much as the
// closing up, a pass that reads and writes the triangle: after some
// 2 sqrt(width) joins): each row's least Q and how many of its pairs reach
// it.
void Joiner::PlainSearch(Least& least) {
  if (!floats_ && exact_ && search_ != NjSearch::kPlainDoubles) Narrow();
  if ((width_ - r_) * (width_ - r_) >= 4 * width_) CloseUpSlots();
  slot_sums_.assign(width_, -kInfinity);
  row_q_.assign(width_, kInfinity);
  row_count_.assign(width_, 0);
  for (std::size_t i = 0; i < r_; ++i) slot_sums_[slots_[i]] = sums_[node_of_[slots_[i]]];
  if (floats_) {
    ScanRows(floats_at_, least);
  } else {
    ScanRows(upper_.data(), least);
  }
}

template <class Value>
void Joiner::ScanRows(const Value* cells, Least& least) noexcept {
  static const ScanRowFn<Value> scan = BestScanRow(cells);
  least = {kInfinity, 0, {0, 0}};
  for (std::size_t s = 0; s + 1 < width_; ++s) {
    if (node_of_[s] < 0) continue;
    const RowLeast row = scan(cells + TriangleRow(width_, s), slot_sums_.data() + s + 1,
                              width_ - s - 1, m_, slot_sums_[s]);
    row_q_[s] = row.q;
    row_count_[s] = row.count;
    if (row.q < least.q) least = {row.q, 0, {s, 0}};
    if (row.q == least.q && row.count > 0) least.count += row.count;
  }
}

// The pick-th pair at the least Q in slot order, pick drawn when there are
// several.
Joiner::SlotPair Joiner::PlainTie(const Least& least) noexcept {
  std::size_t pick = least.count > 1 ? rng_.Below(least.count) : 0;
  std::size_t s = least.first.lo;
  for (; row_q_[s] != least.q || pick >= row_count_[s]; ++s) {
    if (row_q_[s] == least.q) pick -= row_count_[s];
  }
  const std::size_t row = TriangleRow(width_, s);
  const double* sums = slot_sums_.data() + s + 1;
  for (std::size_t j = 0;; ++j) {
    if (QOf(CellAt(row + j), slot_sums_[s], sums[j]) == least.q && pick-- == 0) {
      return {s, s + 1 + j};
    }
  }
}

// Whether the pruned search would visit more than limit entries, the least
// Q being best: the rows are counted until they pass the limit, a row whose
// last entry the bound keeps counted whole, any other cut where the bound
// first rules out an entry.
bool Joiner::PrunedCostsMore(double max_sum, double best, std::size_t limit) const noexcept {
  std::size_t visits = 0;
  for (std::size_t i = 0; i < r_ && visits <= limit; ++i) {
    const std::int32_t a = node_of_[slots_[i]];
    const std::pmr::vector<std::uint32_t>& row = rows_[a];
    if (head_[a] == row.size()) continue;
    const double reach = sums_[a] + max_sum;
    const auto kept = [&](std::uint32_t e) { return !(m_ * code_.Bound(e) - reach > best); };
    const auto begin = row.begin() + head_[a];
    const auto end = kept(row.back()) ? row.end() : std::partition_point(begin, row.end(), kept);
    visits += static_cast<std::size_t>(end - begin);
  }
  return visits > limit;
}

// Of four nodes, joining a pair or joining the other two gives the same
// tree, and their Q are the same: each pair is taken as the one with the
// first live node, so that only a choice between different trees is a tie.
Joiner::SlotPair Joiner::TieOfFour() {
  std::uint32_t four[4];
  std::copy(slots_.begin(), slots_.begin() + 4, four);
  std::sort(four, four + 4);
  const std::int32_t first = node_of_[slots_[0]];
  double best = kInfinity;
  std::int32_t tied[12];
  std::size_t count = 0;
  for (std::size_t x = 0; x < 4; ++x) {
    for (std::size_t y = x + 1; y < 4; ++y) {
      const std::int32_t a = node_of_[four[x]], b = node_of_[four[y]];
      const double q = QOf(Distance(four[x], four[y]), sums_[a], sums_[b]);
      if (q < best) {
        best = q;
        count = 0;
      }
      if (q != best) continue;
      std::int32_t p = a, o = b;
      if (a != first && b != first) {
        // The pair's complement: first and the one of the four left.
        p = first;
        for (std::size_t i = 0; i < 4; ++i) {
          const std::int32_t z = node_of_[four[i]];
          if (z != a && z != b && z != first) o = z;
        }
      }
      if (p > o) std::swap(p, o);
      bool again = false;
      for (std::size_t k = 0; k < count; k += 2)
        again = again || (tied[k] == p && tied[k + 1] == o);
      if (!again) {
        tied[count++] = p;
        tied[count++] = o;
      }
    }
  }
  const std::size_t pick = count > 2 ? 2 * rng_.Below(count / 2) : 0;
  const std::size_t s = slot_of_[tied[pick]], t = slot_of_[tied[pick + 1]];
  return {std::min(s, t), std::max(s, t)};
}

// Searches for the pair of least Q (the rows, or every pair when that costs
// less) and joins it.
void Joiner::JoinNext() {
  m_ = static_cast<double>(r_ - 2);
  CompactRows();
  SlotPair pair{0, 0};
  if (r_ == 4) {
    pair = TieOfFour();
  } else {
    const double max_sum = MaxSum();
    Least least{};
    const bool plain = search_ == NjSearch::kPlain || search_ == NjSearch::kPlainDoubles ||
                       (search_ == NjSearch::kAdaptive && plain_);
    if (!plain && PrunedSearch(max_sum, least)) {
      pair = least.count > 1 ? PrunedTie(max_sum, least) : least.first;
    } else {
      PlainSearch(least);
      pair = PlainTie(least);
      plain_ = PrunedCostsMore(max_sum, least.q, Pairs() / (2 * kPrunedShare));
    }
  }
  Join(pair.hi, pair.lo);
}

}  // namespace tclvimbrae
