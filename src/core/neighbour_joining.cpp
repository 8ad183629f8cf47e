#include "core/neighbour_joining.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>


namespace tclvimbrae {

MatrixProblem CheckDistances(std::span<const double> d, std::size_t n) noexcept {
  double largest = 0.0;
  std::size_t at = 0;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      const double x = d[i * n + j];
      if (!std::isfinite(x)) return {MatrixProblem::kNotFinite, i, j};
      if (x < 0.0) return {MatrixProblem::kNegative, i, j};
      if (i == j && x != 0.0) return {MatrixProblem::kDiagonal, i, j};
      if (j < i && x != d[j * n + i]) return {MatrixProblem::kAsymmetric, i, j};
      if (x > largest) {
        largest = x;
        at = i * n + j;
      }
    }
  }
  // Q sums up to 3 n cells; a matrix whose sums could overflow is refused.
  if (n > 0 && !std::isfinite(largest * 4.0 * static_cast<double>(n))) {
    return {MatrixProblem::kTooLarge, at / n, at % n};
  }
  return {};
}

namespace {

// One pair in a sorted row: its distance and the other node.
struct Entry {
  double d;
  std::int32_t node;
};

// Orders entries by distance (then node, so that the order is fixed).
inline bool Before(const Entry& x, const Entry& y) noexcept {
  return x.d < y.d || (x.d == y.d && x.node < y.node);
}

}  // namespace

// The search follows RapidNJ (Simonsen, Mailund and Pedersen): each node
// has a row of its distances to the nodes that were there before it,
// sorted, so that every pair of live nodes is in exactly one row. Since
//   Q(a,b) >= (r - 2) d(a,b) - (R(a) + max R),
// a row is searched in order of distance only until that bound exceeds the
// least Q found so far (rounding keeps the bound true: every operation in
// it is monotone). Rows keep the entries of nodes joined since; they are
// skipped. The distances themselves, which the join needs for every live
// node, are kept in a full matrix by slot: a joined pair's new node takes
// the slot of one of them, and the other slot leaves the list of the r live
// slots (so no column of the matrix ever moves).
bool NeighbourJoining(std::span<const double> d, std::size_t n, Rng& rng, Tree& tree,
                      std::pmr::memory_resource* mr, KeepGoingFn keep_going, void* context) {
  tree.nodes.clear();
  tree.nodes.reserve(n < 2 ? n : 2 * n - 2);
  tree.leaves = 0;
  tree.root = -1;
  for (std::size_t k = 0; k < n; ++k) tree.Add(static_cast<std::int32_t>(k));
  if (n == 0) return true;
  if (n == 1) {
    tree.root = 0;
    return true;
  }
  if (n == 2) {
    tree.root = tree.Add(-1);
    tree.Attach(tree.root, 0, d[1] / 2.0);
    tree.Attach(tree.root, 1, d[1] / 2.0);
    return true;
  }

  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  const std::size_t nodes = 2 * n - 2;
  std::pmr::vector<double> dist(d.begin(), d.end(), mr);  // by slot, stride n
  std::pmr::vector<std::int32_t> node_of(n, mr);          // slot -> node
  std::pmr::vector<std::uint32_t> slot_of(nodes, 0, mr);  // node -> slot
  std::pmr::vector<double> sums(nodes, 0.0, mr);          // node -> R
  std::pmr::vector<unsigned char> live(nodes, 0, mr);
  std::pmr::vector<std::pmr::vector<Entry>> rows(mr);
  rows.reserve(nodes);
  for (std::size_t k = 0; k < nodes; ++k) rows.emplace_back();
  std::pmr::vector<std::uint32_t> head(nodes, 0, mr);  // first entry not yet joined
  for (std::size_t a = 0; a < n; ++a) {
    double sum = 0.0;
    for (std::size_t k = 0; k < n; ++k) sum += d[a * n + k];
    sums[a] = sum;
    node_of[a] = static_cast<std::int32_t>(a);
    slot_of[a] = static_cast<std::uint32_t>(a);
    live[a] = 1;
    std::pmr::vector<Entry>& row = rows[a];
    row.resize(a);
    for (std::size_t k = 0; k < a; ++k) row[k] = {d[a * n + k], static_cast<std::int32_t>(k)};
    std::sort(row.begin(), row.end(), Before);
  }
  std::pmr::vector<std::int32_t> tied(mr);
  tied.reserve(64);
  std::pmr::vector<std::uint32_t> slots(n, mr);  // the live slots, in any order
  std::pmr::vector<std::uint32_t> place(n, mr);  // slot -> its index in slots
  for (std::size_t a = 0; a < n; ++a) {
    slots[a] = static_cast<std::uint32_t>(a);
    place[a] = static_cast<std::uint32_t>(a);
  }

  std::size_t compacted_at = n;
  for (std::size_t r = n; r > 3; --r) {
    if (keep_going != nullptr && !keep_going(context)) return false;
    const double m = static_cast<double>(r - 2);
    // Joined nodes' entries are dropped from every row whenever a tenth of
    // the nodes have gone since the last time.
    if (10 * r < 9 * compacted_at) {
      compacted_at = r;
      for (std::size_t i = 0; i < r; ++i) {
        const std::size_t s = slots[i];
        std::pmr::vector<Entry>& row = rows[node_of[s]];
        std::size_t kept = 0;
        for (const Entry& e : row) {
          if (live[e.node]) row[kept++] = e;
        }
        row.resize(kept);
        head[node_of[s]] = 0;
      }
    }
    double max_sum = -kInfinity;
    for (std::size_t i = 0; i < r; ++i) {
      const double x = sums[node_of[slots[i]]];
      max_sum = x > max_sum ? x : max_sum;
    }
    // A first least Q: that of each row's nearest live node.
    double best = kInfinity;
    std::int32_t first_a = -1, first_b = -1;
    for (std::size_t i = 0; i < r; ++i) {
      const std::int32_t a = node_of[slots[i]];
      const std::pmr::vector<Entry>& row = rows[a];
      std::uint32_t h = head[a];
      while (h < row.size() && !live[row[h].node]) ++h;
      head[a] = h;
      if (h < row.size()) {
        const double q = m * row[h].d - (sums[a] + sums[row[h].node]);
        if (q < best) {
          best = q;
          first_a = a;
          first_b = row[h].node;
        }
      }
    }
    // Every pair whose Q is at most the least so far; those that reach the
    // least in the end, each once.
    tied.clear();
    for (std::size_t i = 0; i < r; ++i) {
      const std::int32_t a = node_of[slots[i]];
      const std::pmr::vector<Entry>& row = rows[a];
      const double ra = sums[a];
      const double reach = ra + max_sum;
      for (std::size_t k = head[a]; k < row.size(); ++k) {
        const Entry& e = row[k];
        if (m * e.d - reach > best) break;
        if (!live[e.node]) continue;
        const double q = m * e.d - (ra + sums[e.node]);
        if (q < best) {
          best = q;
          tied.clear();
        }
        if (q == best) {
          tied.push_back(a);
          tied.push_back(e.node);
        }
      }
    }
    // The scan visits the first pair again, so it always finds one; should
    // rounding ever say otherwise, the first pair is joined.
    if (tied.empty()) {
      tied.push_back(first_a);
      tied.push_back(first_b);
    }
    // Of four nodes, joining a pair or joining the other two gives the same
    // tree, and their Q are the same: each pair is taken as the one with
    // the first live node, so that only a choice between different trees is
    // a tie.
    if (r == 4) {
      const std::int32_t first = node_of[slots[0]];
      for (std::size_t k = 0; k < tied.size(); k += 2) {
        if (tied[k] != first && tied[k + 1] != first) {
          std::int32_t other = first;
          for (std::size_t i = 1; i < 4; ++i) {
            const std::int32_t x = node_of[slots[i]];
            if (x != tied[k] && x != tied[k + 1]) other = x;
          }
          tied[k] = first;
          tied[k + 1] = other;
        }
        if (tied[k] > tied[k + 1]) std::swap(tied[k], tied[k + 1]);
      }
      std::size_t kept = 0;
      for (std::size_t k = 0; k < tied.size(); k += 2) {
        bool again = false;
        for (std::size_t j = 0; j < kept; j += 2) {
          again = again || (tied[j] == tied[k] && tied[j + 1] == tied[k + 1]);
        }
        if (!again) {
          tied[kept] = tied[k];
          tied[kept + 1] = tied[k + 1];
          kept += 2;
        }
      }
      tied.resize(kept);
    }
    const std::size_t pick = tied.size() > 2 ? 2 * rng.Below(tied.size() / 2) : 0;
    std::size_t sa = slot_of[tied[pick]];
    std::size_t sb = slot_of[tied[pick + 1]];
    if (sa < sb) std::swap(sa, sb);

    // Join the nodes of slots sa and sb into u, in slot sb.
    double* da = dist.data() + sa * n;
    double* db = dist.data() + sb * n;
    const std::int32_t node_a = node_of[sa];
    const std::int32_t node_b = node_of[sb];
    const double dab = da[sb];
    const double va = dab / 2.0 + (sums[node_a] - sums[node_b]) / (2.0 * m);
    const double vb = dab - va;
    const std::int32_t u = tree.Add(-1);
    tree.Attach(u, node_a, va);
    tree.Attach(u, node_b, vb);
    live[node_a] = 0;
    live[node_b] = 0;
    for (const std::int32_t gone : {node_a, node_b}) {
      rows[gone].clear();
      rows[gone].shrink_to_fit();
    }
    std::pmr::vector<Entry>& row_u = rows[u];
    row_u.reserve(r - 2);
    double sum_u = 0.0;
    for (std::size_t i = 0; i < r; ++i) {
      const std::size_t k = slots[i];
      if (k == sa || k == sb) continue;
      const double duk = (da[k] + db[k] - dab) / 2.0;
      const std::int32_t node_k = node_of[k];
      sums[node_k] += duk - da[k] - db[k];
      sum_u += duk;
      db[k] = duk;
      dist[k * n + sb] = duk;
      row_u.push_back({duk, node_k});
    }
    std::sort(row_u.begin(), row_u.end(), Before);
    db[sb] = 0.0;
    sums[u] = sum_u;
    live[u] = 1;
    node_of[sb] = u;
    slot_of[u] = static_cast<std::uint32_t>(sb);
    // Slot sa leaves the list.
    const std::uint32_t moved = slots[r - 1];
    slots[place[sa]] = moved;
    place[moved] = place[sa];
  }

  // The last three, in slot order (the order of the leaves' input).
  std::sort(slots.begin(), slots.begin() + 3);
  const std::size_t s0 = slots[0], s1 = slots[1], s2 = slots[2];
  const double d01 = dist[s0 * n + s1], d02 = dist[s0 * n + s2], d12 = dist[s1 * n + s2];
  tree.root = tree.Add(-1);
  tree.Attach(tree.root, node_of[s0], (d01 + d02 - d12) / 2.0);
  tree.Attach(tree.root, node_of[s1], (d01 + d12 - d02) / 2.0);
  tree.Attach(tree.root, node_of[s2], (d02 + d12 - d01) / 2.0);
  return true;
}

}  // namespace tclvimbrae
