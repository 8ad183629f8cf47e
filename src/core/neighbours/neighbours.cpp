// The neighbour commands' core: each answer's BandWork (what a band's rows
// of counts become), the run that prepares the pairs and counts the bands,
// and Henikoff's weights, which need no pair.
#include "core/neighbours/neighbours.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <numeric>
#include <string_view>
#include <utility>

#include "core/counting/pair_bands.h"
#include "core/neighbours/band_run.h"

namespace tclvimbrae {
namespace {

bool MonitorGoesOn(void* context) noexcept {
  return static_cast<RunMonitor*>(context)->KeepGoing();
}

// A sink that hands each neighbour pair (a, b, identity) of a piece of a
// row to f (a row's pairs in increasing b, the rows of a band interleaved)
// and asks going() after each piece; the rows marked in `skip`, when
// given, when their chunk of rows is gathered, are not counted.
template <typename F>
class NeighbourSink final : public BandSink {
 public:
  NeighbourSink(const NeighbourSetup& setup, const std::vector<std::size_t>& residues,
                bool (*going)(void*) noexcept, void* context, F f,
                const std::atomic<unsigned char>* skip)
      : setup_(setup),
        residues_(residues),
        going_(going),
        context_(context),
        f_(std::move(f)),
        skip_(skip) {}
  bool Wants(std::size_t a) override {
    return skip_ == nullptr || skip_[a].load(std::memory_order_relaxed) == 0;
  }
  bool Row(std::size_t a, std::size_t b0, std::span<const PairCounts> cells) override {
    const std::size_t ra = residues_[a];
    for (std::size_t k = 0; k < cells.size(); ++k) {
      const std::size_t b = b0 + k;
      const double identity = PairIdentity(setup_.measure, cells[k], ra, residues_[b]);
      if (IsNeighbour(identity, setup_.least)) f_(a, b, identity);
    }
    return going_(context_);
  }

 private:
  const NeighbourSetup& setup_;
  const std::vector<std::size_t>& residues_;
  bool (*going_)(void*) noexcept;
  void* context_;
  F f_;
  const std::atomic<unsigned char>* skip_;
};

// The pairs of a view made ready, and the bands of some rows counted.
class PairRun {
 public:
  explicit PairRun(const NeighbourSetup& setup)
      : setup_(setup), pairs_(std::pmr::new_delete_resource()), residues_(setup.view.n) {}

  // Prepares the pairs (on the calling thread) and counts the bands of
  // rows first..last-1 with `work`.
  RunStatus Run(std::size_t first, std::size_t last, BandWork& work, RunMonitor& monitor) {
    if (!pairs_.Prepare(setup_.view, residues_, {}, MonitorGoesOn, &monitor)) {
      return RunStatus::kStopped;
    }
    const std::size_t threads = std::max<std::size_t>(1, setup_.threads);
    bands_ = PlanBands(setup_.view.n, first, last, std::max<std::size_t>(64, threads * 16));
    BandRun run(bands_, work);
    const RunStatus status = run.Run(threads, monitor);
    // Every pair of a triangle row below the first band not finished is
    // counted.
    complete_rows_ = run.prefix() < bands_.size() ? bands_[run.prefix()].a0 : last;
    return status;
  }

  // Counts the band's rows but those marked in skip (when given).
  template <typename F>
  bool Count(const PairBand& band, BandScratch& scratch, bool (*going)(void*) noexcept,
             void* context, F f, const std::atomic<unsigned char>* skip = nullptr) const {
    NeighbourSink<F> sink(setup_, residues_, going, context, std::move(f), skip);
    return pairs_.CountBand(band.a0, band.a1, band.b0, band.b1, scratch, sink);
  }

  const std::vector<std::size_t>& residues() const noexcept { return residues_; }
  std::size_t complete_rows() const noexcept { return complete_rows_; }

 private:
  const NeighbourSetup& setup_;
  PreparedPairs pairs_;
  std::vector<std::size_t> residues_;
  std::vector<PairBand> bands_;
  std::size_t complete_rows_ = 0;
};

struct Edge {
  std::uint32_t a, b;
  double identity;
};

// The neighbour pairs of each band, kept until the run ends.
class ListWork final : public BandWork {
 public:
  explicit ListWork(const PairRun& run) : run_(run) {}
  void Size(std::size_t bands) { edges_.resize(bands); }
  bool Count(std::size_t k, const PairBand& band, BandScratch& scratch,
             bool (*going)(void*) noexcept, void* context) override {
    std::vector<Edge>& edges = edges_[k];
    edges.clear();
    return run_.Count(
        band, scratch, going, context, [&](std::size_t a, std::size_t b, double identity) {
          edges.push_back({static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b), identity});
        });
  }
  std::vector<std::vector<Edge>> edges_;

 private:
  const PairRun& run_;
};

// How many neighbours each sequence of first..last-1 has.
class CountWork final : public BandWork {
 public:
  CountWork(const PairRun& run, std::size_t first, std::size_t last)
      : run_(run),
        first_(first),
        last_(last),
        counts_(std::make_unique<std::atomic<std::uint32_t>[]>(last - first)) {
    for (std::size_t i = 0; i < last - first; ++i) counts_[i].store(0, std::memory_order_relaxed);
  }
  bool Count(std::size_t, const PairBand& band, BandScratch& scratch, bool (*going)(void*) noexcept,
             void* context) override {
    return run_.Count(band, scratch, going, context, [this](std::size_t a, std::size_t b, double) {
      if (a >= first_ && a < last_) Add(a);
      if (b >= first_ && b < last_) Add(b);
    });
  }
  std::uint32_t at(std::size_t a) const noexcept {
    return counts_[a - first_].load(std::memory_order_relaxed);
  }

 private:
  void Add(std::size_t a) noexcept { counts_[a - first_].fetch_add(1, std::memory_order_relaxed); }
  const PairRun& run_;
  std::size_t first_, last_;
  std::unique_ptr<std::atomic<std::uint32_t>[]> counts_;
};

// Union-find over the neighbour pairs, from every thread at once: a root
// is only ever linked below a smaller root, by compare-and-swap, so that
// no cycle can form, and paths are halved as they are walked.
class LinkWork final : public BandWork {
 public:
  LinkWork(const PairRun& run, std::size_t n)
      : run_(run), parent_(std::make_unique<std::atomic<std::uint32_t>[]>(n)) {
    for (std::size_t i = 0; i < n; ++i) {
      parent_[i].store(static_cast<std::uint32_t>(i), std::memory_order_relaxed);
    }
  }
  bool Count(std::size_t, const PairBand& band, BandScratch& scratch, bool (*going)(void*) noexcept,
             void* context) override {
    return run_.Count(band, scratch, going, context, [this](std::size_t a, std::size_t b, double) {
      Unite(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b));
    });
  }
  std::uint32_t Find(std::uint32_t x) noexcept {
    for (;;) {
      std::uint32_t p = parent_[x].load(std::memory_order_acquire);
      if (p == x) return x;
      const std::uint32_t g = parent_[p].load(std::memory_order_acquire);
      if (g != p) parent_[x].compare_exchange_weak(p, g, std::memory_order_acq_rel);
      x = g;
    }
  }

 private:
  void Unite(std::uint32_t a, std::uint32_t b) noexcept {
    for (;;) {
      a = Find(a);
      b = Find(b);
      if (a == b) return;
      if (a < b) std::swap(a, b);
      std::uint32_t expected = a;  // a, the larger root, goes below b
      if (parent_[a].compare_exchange_strong(expected, b, std::memory_order_acq_rel)) return;
    }
  }
  const PairRun& run_;
  std::unique_ptr<std::atomic<std::uint32_t>[]> parent_;
};

// The greedy choice over the sequences in the order of the view: the
// rows of each band keep their later neighbours until the bands before
// are counted, then are resolved in order (a row not yet claimed makes a
// representative, which claims its unclaimed neighbours), and a row
// already claimed when its chunk of rows is gathered (pair_bands.h) is not
// counted at all. Resolution needs a band counted whole, not its rows
// handed whole: a band's neighbours are sorted by row once it is counted.
class GreedyWork final : public BandWork {
 public:
  GreedyWork(const PairRun& run, std::size_t n)
      : run_(run), claimed_(std::make_unique<std::atomic<unsigned char>[]>(n)), owner_(n, 0) {
    for (std::size_t i = 0; i < n; ++i) claimed_[i].store(0, std::memory_order_relaxed);
  }
  void Size(std::span<const PairBand> bands) {
    bands_ = bands;
    edges_.resize(bands.size());
  }
  bool Count(std::size_t k, const PairBand& band, BandScratch& scratch,
             bool (*going)(void*) noexcept, void* context) override {
    std::vector<std::pair<std::uint32_t, std::uint32_t>>& edges = edges_[k];
    edges.clear();
    // A neighbour already claimed can be claimed by no one (a claim is never
    // undone): only the others are kept.
    const auto keep = [&](std::size_t a, std::size_t b, double) {
      if (claimed_[b].load(std::memory_order_relaxed) == 0)
        edges.emplace_back(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b));
    };
    // The rows claimed when their chunk of rows is gathered are skipped (a
    // claim is never undone, so they are claimed at resolution too).
    if (!run_.Count(band, scratch, going, context, keep, claimed_.get())) return false;
    // The pieces of the band's rows come interleaved: resolution takes each
    // row's neighbours in order.
    std::sort(edges.begin(), edges.end());
    return true;
  }
  void PrefixGrew(std::size_t prefix) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (; resolved_ < prefix; ++resolved_) {
      const PairBand& band = bands_[resolved_];
      std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
      edges.swap(edges_[resolved_]);
      std::size_t e = 0;
      for (std::size_t a = band.a0; a < band.a1; ++a) {
        const bool rep = claimed_[a].load(std::memory_order_relaxed) == 0;
        if (rep) {
          claimed_[a].store(1, std::memory_order_relaxed);
          owner_[a] = static_cast<std::uint32_t>(a);
        }
        for (; e < edges.size() && edges[e].first == a; ++e) {
          const std::uint32_t b = edges[e].second;
          if (rep && claimed_[b].load(std::memory_order_relaxed) == 0) {
            claimed_[b].store(1, std::memory_order_relaxed);
            owner_[b] = static_cast<std::uint32_t>(a);
          }
        }
      }
    }
  }
  // The owners once every band is resolved: a sequence in no band (the
  // last, which has no later one) is its own when no one claimed it.
  const std::vector<std::uint32_t>& owner() noexcept {
    for (std::size_t a = 0; a < owner_.size(); ++a) {
      if (claimed_[a].load(std::memory_order_relaxed) == 0)
        owner_[a] = static_cast<std::uint32_t>(a);
    }
    return owner_;
  }

 private:
  const PairRun& run_;
  std::span<const PairBand> bands_;
  std::unique_ptr<std::atomic<unsigned char>[]> claimed_;
  std::vector<std::uint32_t> owner_;  // under mutex_
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> edges_;
  std::mutex mutex_;
  std::size_t resolved_ = 0;  // under mutex_
};

// Numbers the groups of `group` (a key per sequence) from 0 in the order
// of their first members.
std::vector<std::uint32_t> NumberGroups(const std::vector<std::uint32_t>& group) {
  const std::uint32_t none = UINT32_MAX;
  std::vector<std::uint32_t> number(group.size(), none), labels(group.size());
  std::uint32_t next = 0;
  for (std::size_t i = 0; i < group.size(); ++i) {
    std::uint32_t& g = number[group[i]];
    if (g == none) g = next++;
    labels[i] = g;
  }
  return labels;
}

}  // namespace

std::vector<std::size_t> ResidueCounts(const AlignmentView& view) {
  std::vector<std::size_t> residues(view.n);
  for (std::size_t j = 0; j < view.n; ++j) {
    std::size_t count = 0;
    for (const char c : view.strings[j]) count += static_cast<unsigned char>(c) != kGap;
    residues[j] = count;
  }
  return residues;
}

RunStatus FindNeighbours(const NeighbourSetup& setup, std::size_t first, std::size_t last,
                         RunMonitor& monitor, NeighbourLists& out) {
  PairRun run(setup);
  ListWork work(run);
  work.Size(PlanBands(setup.view.n, first, last,
                      std::max<std::size_t>(64, std::max<std::size_t>(1, setup.threads) * 16))
                .size());
  const RunStatus status = run.Run(first, last, work, monitor);
  out.first = first;
  out.complete = std::clamp(run.complete_rows(), first, last);
  const std::size_t rows = out.complete - first;
  out.offsets.assign(rows + 1, 0);
  if (status == RunStatus::kNoMemory || status == RunStatus::kFailed) return status;
  const auto in = [&](std::uint32_t a) { return a >= first && a < out.complete; };
  for (const auto& edges : work.edges_) {
    for (const Edge& e : edges) {
      if (in(e.a)) ++out.offsets[e.a - first + 1];
      if (in(e.b)) ++out.offsets[e.b - first + 1];
    }
  }
  std::partial_sum(out.offsets.begin(), out.offsets.end(), out.offsets.begin());
  std::vector<std::pair<std::uint32_t, double>> entries(out.offsets.back());
  std::vector<std::size_t> fill(out.offsets.begin(), out.offsets.end() - 1);
  for (auto& edges : work.edges_) {
    for (const Edge& e : edges) {
      if (in(e.a)) entries[fill[e.a - first]++] = {e.b, e.identity};
      if (in(e.b)) entries[fill[e.b - first]++] = {e.a, e.identity};
    }
    std::vector<Edge>().swap(edges);
  }
  out.j.resize(entries.size());
  out.identity.resize(entries.size());
  for (std::size_t r = 0; r < rows; ++r) {
    const auto from = entries.begin() + static_cast<std::ptrdiff_t>(out.offsets[r]);
    const auto to = entries.begin() + static_cast<std::ptrdiff_t>(out.offsets[r + 1]);
    std::sort(from, to, [](const auto& x, const auto& y) { return x.first < y.first; });
    for (std::size_t k = out.offsets[r]; k < out.offsets[r + 1]; ++k) {
      out.j[k] = entries[k].first;
      out.identity[k] = entries[k].second;
    }
  }
  return status;
}

RunStatus CountNeighbours(const NeighbourSetup& setup, std::size_t first, std::size_t last,
                          RunMonitor& monitor, std::vector<std::uint32_t>& counts,
                          std::size_t& complete) {
  PairRun run(setup);
  CountWork work(run, first, last);
  const RunStatus status = run.Run(first, last, work, monitor);
  complete = std::clamp(run.complete_rows(), first, last);
  counts.resize(complete - first);
  for (std::size_t a = first; a < complete; ++a) counts[a - first] = work.at(a);
  return status;
}

RunStatus SingleLinkage(const NeighbourSetup& setup, RunMonitor& monitor,
                        std::vector<std::uint32_t>& labels) {
  const std::size_t n = setup.view.n;
  PairRun run(setup);
  LinkWork work(run, n);
  const RunStatus status = run.Run(0, n, work, monitor);
  if (status != RunStatus::kDone) return status;
  std::vector<std::uint32_t> root(n);
  for (std::size_t i = 0; i < n; ++i) root[i] = work.Find(static_cast<std::uint32_t>(i));
  labels = NumberGroups(root);
  return status;
}

RunStatus GreedyClusters(const NeighbourSetup& setup, bool longest_first, RunMonitor& monitor,
                         std::vector<std::uint32_t>& labels) {
  const std::size_t n = setup.view.n;
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  if (longest_first) {
    const std::vector<std::size_t> residues = ResidueCounts(setup.view);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t x, std::uint32_t y) { return residues[x] > residues[y]; });
  }
  std::vector<std::string_view> rows(n);
  for (std::size_t p = 0; p < n; ++p) rows[p] = setup.view.strings[order[p]];
  NeighbourSetup ordered = setup;
  ordered.view.strings = rows;
  PairRun run(ordered);
  GreedyWork work(run, n);
  const std::vector<PairBand> bands =
      PlanBands(n, 0, n, std::max<std::size_t>(64, std::max<std::size_t>(1, setup.threads) * 16));
  work.Size(bands);
  const RunStatus status = run.Run(0, n, work, monitor);
  if (status != RunStatus::kDone) return status;
  // The representative of each sequence, by its index in the given order.
  std::vector<std::uint32_t> rep(n);
  const std::vector<std::uint32_t>& owner = work.owner();
  for (std::size_t p = 0; p < n; ++p) rep[order[p]] = order[owner[p]];
  labels = NumberGroups(rep);
  return status;
}

RunStatus HenikoffWeights(const AlignmentView& view, RunMonitor& monitor,
                          std::vector<double>& weights) {
  const std::size_t n = view.n, length = view.length;
  constexpr std::size_t kBlock = 64;
  weights.assign(n, 0.0);
  std::vector<std::uint32_t> counts(kBlock * 256);
  std::vector<std::size_t> distinct(kBlock);
  for (std::size_t c0 = 0; c0 < length; c0 += kBlock) {
    if (!monitor.KeepGoing() || !monitor.Progress(c0, length)) return RunStatus::kStopped;
    const std::size_t c1 = std::min(length, c0 + kBlock);
    std::fill(counts.begin(), counts.end(), 0u);
    for (std::size_t j = 0; j < n; ++j) {
      const std::string_view row = view.strings[j];
      for (std::size_t c = c0; c < c1; ++c)
        ++counts[(c - c0) * 256 + static_cast<unsigned char>(row[c])];
    }
    for (std::size_t c = c0; c < c1; ++c) {
      std::size_t r = 0;
      for (std::size_t x = 0; x < 256; ++x) r += x != kGap && counts[(c - c0) * 256 + x] != 0;
      distinct[c - c0] = r;
    }
    for (std::size_t j = 0; j < n; ++j) {
      const std::string_view row = view.strings[j];
      double w = weights[j];
      for (std::size_t c = c0; c < c1; ++c) {
        const auto x = static_cast<unsigned char>(row[c]);
        if (x == kGap) continue;
        const std::size_t share = distinct[c - c0] * counts[(c - c0) * 256 + x];
        w += 1.0 / static_cast<double>(share);
      }
      weights[j] = w;
    }
  }
  double total = 0.0;
  for (const double w : weights) total += w;
  for (double& w : weights) w = total == 0.0 ? 0.0 : w * static_cast<double>(n) / total;
  return monitor.Progress(length, length) ? RunStatus::kDone : RunStatus::kStopped;
}

}  // namespace tclvimbrae
