// Counting the pairs of an alignment band by band, on several threads: the
// engine's survey, plan and recoding done once (PreparedPairs), then any
// band of pairs (rows a0..a1-1 against the later sequences b0..b1-1)
// counted from any thread, each with working storage of its own, giving
// the counts CountPairs gives for the same pairs bit for bit.
#ifndef TCLVIMBRAE_CORE_COUNTING_PAIR_BANDS_H
#define TCLVIMBRAE_CORE_COUNTING_PAIR_BANDS_H

#include <cstddef>
#include <memory>
#include <memory_resource>
#include <span>

#include "core/counting/counting.h"

namespace tclvimbrae {

// Receives a band's counts a row at a time.
class BandSink {
 public:
  // The pairs (a, b0), (a, b0 + 1), ...: cells[k] is the pair (a, b0 + k).
  // Rows come in increasing a; cells are valid during the call only.
  // Returning false stops the band (CountBand then returns false).
  virtual bool Row(std::size_t a, std::size_t b0, std::span<const PairCounts> cells) = 0;

 protected:
  ~BandSink() = default;
};

// One thread's working storage for CountBand, reused from band to band.
class BandScratch {
 public:
  explicit BandScratch(std::pmr::memory_resource* mr);
  ~BandScratch();
  BandScratch(const BandScratch&) = delete;
  BandScratch& operator=(const BandScratch&) = delete;

  struct Storage;

 private:
  friend class PreparedPairs;
  std::unique_ptr<Storage> storage_;
};

// An alignment (unweighted) made ready for counting its pairs band by band.
class PreparedPairs {
 public:
  explicit PreparedPairs(std::pmr::memory_resource* mr);
  ~PreparedPairs();
  PreparedPairs(const PreparedPairs&) = delete;
  PreparedPairs& operator=(const PreparedPairs&) = delete;

  // Surveys, plans and recodes `view` (borrowed until the last band is
  // counted) on the calling thread; residues (view.n entries) receives each
  // sequence's residue count. keep_going, when given, is asked between
  // units of work: false stops, and Prepare returns false. std::bad_alloc
  // propagates.
  bool Prepare(const AlignmentView& view, std::span<std::size_t> residues,
               const CountOptions& options = {}, bool (*keep_going)(void*) noexcept = nullptr,
               void* context = nullptr);

  std::size_t n() const noexcept;

  // Counts the pairs (a, b) with a0 <= a < a1, b0 <= b < b1 and b > a,
  // handing each row a that has some to sink (rows without such pairs are
  // not handed). Safe to call from several threads at once, each with its
  // own scratch. Returns false when the sink stopped it. std::bad_alloc
  // propagates.
  bool CountBand(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1,
                 BandScratch& scratch, BandSink& sink) const;

  struct State;

 private:
  std::pmr::memory_resource* mr_;
  std::unique_ptr<State> state_;
};

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_CORE_COUNTING_PAIR_BANDS_H
