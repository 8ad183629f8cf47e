// Counting the pairs of an alignment band by band, on several threads: the
// engine's survey, plan and recoding done once (PreparedPairs), then any
// band of pairs (rows a0..a1-1 against the later sequences b0..b1-1)
// counted from any thread, each with working storage of its own, giving
// the counts CountPairs gives for the same pairs bit for bit.
#ifndef TCLVIMBRAE_CORE_COUNTING_PAIR_BANDS_H
#define TCLVIMBRAE_CORE_COUNTING_PAIR_BANDS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <span>

#include "core/counting/counting.h"

namespace tclvimbrae {

// The pairs (a, b) with a0 <= a < a1, b0 <= b < b1 and b > a: those that
// CountBand counts for that band when a1 and b1 are at most n.
std::uint64_t BandPairs(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) noexcept;

// Where a band of rows from a0 against b0..b1-1 should end to hold about
// `pairs` pairs: the least a1, a0 < a1 <= limit, with BandPairs(a0, a1, b0,
// b1) >= pairs, or limit when there is none (limit when a0 >= limit). With
// it a caller cuts rows into bands of even work.
std::size_t BandEnd(std::size_t a0, std::size_t limit, std::size_t b0, std::size_t b1,
                    std::uint64_t pairs) noexcept;

// Receives a band's counts a piece of a row at a time. CountBand counts a
// band as tiles, a chunk of its rows against a chunk of the later
// sequences at a time, and hands each row of the tile its piece of it:
//   - row a's pairs in the band are (a, b), max(a + 1, the band's b0) <= b
//     < the band's b1 (never past n); they come as one or more pieces,
//     in increasing b, next to each other, covering those b exactly once,
//     none empty;
//   - pieces of different rows are interleaved: a tile hands its rows'
//     pieces in increasing a, then the next tile of the same rows the
//     following pieces, and so on; all the pieces of a chunk of rows come
//     before any piece of a later row not in it, so that a row's first
//     piece comes after every piece of the rows below the chunk before it
//     (a row is only whole once the chunk's last piece came; rows are
//     whole in increasing a only at the band's end);
//   - a row that Wants says no to hands nothing.
class BandSink {
 public:
  // The pairs (a, b0), (a, b0 + 1), ...: cells[k] is the pair (a, b0 + k),
  // a piece of row a as above. Cells are valid during the call only.
  // Returning false stops the band (CountBand then returns false, and
  // hands nothing more).
  virtual bool Row(std::size_t a, std::size_t b0, std::span<const PairCounts> cells) = 0;
  // Whether row a is to be counted at all: asked once for each row of the
  // band that has pairs in it, in increasing a, as the chunks of rows are
  // gathered (so after every piece of the chunks before a's has been
  // handed, before any of a's pairs is counted); false and the row is
  // neither counted nor handed. Every row by default.
  virtual bool Wants(std::size_t a) {
    (void)a;
    return true;
  }

 protected:
  ~BandSink() = default;
};

// One thread's working storage for CountBand, reused from band to band: a
// tile's cells (some 4 MiB at most, whatever the band's width or n), the
// tile's rows and, for their sparse positions, where each of their
// residues stands among its position's later ones (a few bytes per residue
// of the tile's rows), from the resource given here, which must serve the
// thread that counts with it.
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
  // counted) on the calling thread, as CountPairs would for the same
  // options (its kernel, or the calling thread's, is the one every band is
  // counted with); residues, unless empty (view.n entries), receives each
  // sequence's residue count. The recoded rows (or, on the bytes path of
  // few sequences, the raw rows: a copy of them for a column layout) are
  // kept, O(n x length). keep_going, when given, is asked between units of
  // work: false stops, and Prepare returns false, leaving nothing prepared
  // (n() is 0), as does std::bad_alloc, which propagates. Preparing again
  // lets go of what was prepared before.
  bool Prepare(const AlignmentView& view, std::span<std::size_t> residues,
               const CountOptions& options = {}, bool (*keep_going)(void*) noexcept = nullptr,
               void* context = nullptr);

  std::size_t n() const noexcept;

  // Counts the pairs (a, b) with a0 <= a < a1, b0 <= b < b1 and b > a,
  // tile by tile, handing each row a that has some (and that the sink
  // wants) to sink in pieces as BandSink says (rows without such pairs
  // are neither asked about nor handed); bounds past n are taken as n, and
  // a band of no pair hands nothing. The counts are CountPairs' for the
  // same pairs. Safe to call from several threads at once, each with its
  // own scratch. Returns false when the sink stopped it (no piece is
  // handed after that). std::bad_alloc propagates.
  bool CountBand(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1,
                 BandScratch& scratch, BandSink& sink) const;

  struct State;

 private:
  std::pmr::memory_resource* mr_;
  std::unique_ptr<State> state_;
};

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_CORE_COUNTING_PAIR_BANDS_H
