// Counting the pairs of an alignment band by band on worker threads, for
// the neighbour commands: the bands planned so that each holds about as
// many pairs (the triangle's early rows are long), handed out in order,
// and the calling thread watching the run (a RunMonitor: cancellation and
// progress) while the workers count. A band's work is the caller's
// (BandWork); the run knows which bands are finished and how far from the
// first band every one is (the prefix).
#ifndef TCLVIMBRAE_CORE_NEIGHBOURS_BAND_RUN_H
#define TCLVIMBRAE_CORE_NEIGHBOURS_BAND_RUN_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/bootstrap/support_run.h"
#include "core/counting/pair_bands.h"

namespace tclvimbrae {

// The pairs (a, b), a0 <= a < a1, b0 <= b < b1, b > a: `pairs` of them.
struct PairBand {
  std::size_t a0 = 0, a1 = 0, b0 = 0, b1 = 0;
  std::uint64_t pairs = 0;
};

// The bands that count every pair (x, y), x < y, with x or y among the
// rows first..last-1 of n sequences: the triangle rows x = first..last-1
// against every later sequence, and the rows x = 0..first-1 against
// first..last-1 only; in increasing x, so that once bands 0..k-1 are
// counted every pair (x, y) with x below the a1 of band k-1 is; no band
// without a pair (none for no pair at all). About
// `pieces` bands of equal pairs, none of fewer than a few thousand pairs
// unless the rows are few.
std::vector<PairBand> PlanBands(std::size_t n, std::size_t first, std::size_t last,
                                std::size_t pieces);

// What is done with a band; called from any thread.
class BandWork {
 public:
  // Counts band k with the thread's scratch, asking going(context)
  // between rows: once it says false the band may end early, returning
  // false. std::bad_alloc propagates (the run ends kNoMemory).
  virtual bool Count(std::size_t k, const PairBand& band, BandScratch& scratch,
                     bool (*going)(void*) noexcept, void* context) = 0;
  // Told, from the thread that finished a band, that bands 0..prefix-1
  // are all finished; calls may overlap and come out of order (the
  // prefix never shrinks).
  virtual void PrefixGrew(std::size_t prefix) { (void)prefix; }

 protected:
  ~BandWork() = default;
};

class BandRun {
 public:
  BandRun(std::span<const PairBand> bands, BandWork& work) noexcept;
  BandRun(const BandRun&) = delete;
  BandRun& operator=(const BandRun&) = delete;
  ~BandRun();

  // Working storage of one thread besides the work's own: its stack and
  // heap arena, and its scratch, a tile of counts whatever n and the sparse
  // cursors of the tile's rows of `length` positions (address space, most
  // of it never touched).
  static std::size_t ThreadBytes(std::size_t length) noexcept;

  // Counts every band, on `threads` threads (1: the calling thread alone;
  // fewer when no more can be started). The monitor is asked on the
  // calling thread as SupportRun asks it, its Progress told the pairs of
  // the bands finished and the pairs of all: kStopped when it said stop.
  RunStatus Run(std::size_t threads, RunMonitor& monitor);

  // The bands finished in a row from the first, once Run returned.
  std::size_t prefix() const noexcept { return prefix_; }
  std::size_t threads_started() const noexcept { return started_; }

 private:
  void Finished(std::size_t k);
  void Work() noexcept;
  void Fail(RunStatus status) noexcept;

  std::span<const PairBand> bands_;
  BandWork& work_;
  std::uint64_t total_ = 0;
  std::size_t started_ = 0;

  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::atomic<int> failure_{0};  // a RunStatus, kDone for none
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<char> finished_;  // under mutex_
  std::size_t prefix_ = 0;      // under mutex_
  std::uint64_t done_ = 0;      // pairs of the finished bands, under mutex_
  std::size_t events_ = 0;      // under mutex_
  std::size_t ended_ = 0;       // threads ended, under mutex_
};

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_CORE_NEIGHBOURS_BAND_RUN_H
