// Bootstrap support of a neighbour-joining tree, in one run: the reference
// tree of the whole alignment, then B replicates (columns drawn uniformly
// with replacement, as column weights), each with its distance matrix, its
// neighbour-joining tree and the reference splits that tree has; the
// split counts are merged on the calling thread, in replicate order.
//
// Reproducible: replicate k draws its columns and breaks the ties of its
// joining from its own generator, seeded StreamSeed(seed, k), and the
// reference breaks its ties from stream kReferenceStream; so the result is
// the same whatever threads compute which replicates, and in whatever
// order they finish.
//
// Threads: with one thread the run is the calling thread's alone; with T
// it starts T worker threads (workers.h) that take replicates in turn and
// never call back into the caller; the calling thread meanwhile merges the
// finished replicates and asks its RunMonitor whether to go on. Every
// thread is joined before Run returns.
#ifndef TCLVIMBRAE_CORE_SUPPORT_RUN_H
#define TCLVIMBRAE_CORE_SUPPORT_RUN_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "core/common/rng.h"
#include "core/counting/counting.h"
#include "core/distances/pair_values.h"
#include "core/trees/neighbour_joining.h"
#include "core/trees/splits.h"
#include "core/trees/tree.h"

namespace tclvimbrae {

// The generator stream of the reference tree's ties.
inline constexpr std::uint64_t kReferenceStream = UINT64_MAX;

struct SupportSetup {
  AlignmentView view;  // borrowed for the run; read by every thread
  DistanceChoice rule{DistanceMeasure::kShorter, Correction::kNone};
  std::size_t replicates = 100;
  std::uint64_t seed = 0;
  bool keep_trees = false;  // keep each replicate's tree as Newick text
  // The leaves' names in those texts (borrowed, n of them; empty: the
  // sequences' indices).
  std::span<const std::string_view> names;
};

// How the calling thread watches a run; asked on the calling thread only.
class RunMonitor {
 public:
  // Asked between units of work (one thread) or every few tens of
  // milliseconds (threads); false stops the run.
  virtual bool KeepGoing() noexcept = 0;
  // Told how many replicates (0..done-1, in order) are counted, of total:
  // after each one (one thread) or as they come in (threads), and once
  // more when all are. false stops the run.
  virtual bool Progress(std::size_t done, std::size_t total) noexcept = 0;

 protected:
  ~RunMonitor() = default;
};

enum class RunStatus {
  kDone,      // every replicate counted
  kStopped,   // the monitor stopped it; replicates 0..counted()-1 counted,
              // as many as its last Progress was told
  kNoMemory,  // a thread ran out of memory
  kFailed,    // an unexpected exception on a thread
};

class SupportRun {
 public:
  // setup.view has at least one sequence. All storage of the run, whatever
  // thread takes it, comes from the C++ runtime's allocator (thread-safe).
  explicit SupportRun(const SupportSetup& setup);
  SupportRun(const SupportRun&) = delete;
  SupportRun& operator=(const SupportRun&) = delete;
  ~SupportRun();

  // The most working storage one thread takes, in bytes, for n sequences of
  // `length` columns (its distance matrix, the joining's and the
  // counting's storage, and its stack).
  static std::size_t ThreadBytes(std::size_t n, std::size_t length) noexcept;

  // Builds the reference tree and runs the replicates on `threads` threads
  // (1: the calling thread alone; never more than there are replicates,
  // the calling thread alone for one or none; fewer start when the memory
  // for a thread's storage or a thread itself cannot be had). May throw
  // std::bad_alloc from the calling thread's own allocations.
  RunStatus Run(std::size_t threads, RunMonitor& monitor);

  // After Run (kDone or kStopped past the reference):
  bool has_reference() const noexcept { return ready_.load(std::memory_order_acquire); }
  const Tree& reference() const noexcept { return reference_; }
  const SplitCounter& counter() const noexcept { return *counter_; }
  std::size_t counted() const noexcept { return merged_; }
  // Replicate k's tree (k < counted(), with keep_trees).
  const std::pmr::string& tree_text(std::size_t k) const noexcept;
  // The threads that ran the replicates (0: the calling thread's alone).
  std::size_t threads_started() const noexcept { return started_; }

 private:
  struct Slot;
  struct Worker;
  bool Replicate(Worker& w, std::size_t k, KeepGoingFn keep_going, void* context);
  bool BuildReference(Worker& w, KeepGoingFn keep_going, void* context);
  bool WaitForReference() noexcept;
  RunStatus RunHere(RunMonitor& monitor);
  RunStatus RunOnThreads(std::size_t threads, RunMonitor& monitor);
  void Work(Worker& w) noexcept;
  bool Task(Worker& w, std::size_t ticket);
  void Signal(bool thread_ended) noexcept;
  void MergeReady() noexcept;
  void Fail(RunStatus status) noexcept;
  RunStatus Outcome(bool watched) const noexcept;
  std::size_t MakeWorkers(std::size_t count);

  SupportSetup setup_;
  std::pmr::memory_resource* mr_;
  Tree reference_;
  std::atomic<bool> ready_{false};  // reference_ and counter_ are built
  std::unique_ptr<SplitCounter> counter_;
  std::unique_ptr<Slot[]> slots_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::size_t merged_ = 0;
  std::size_t started_ = 0;

  // Shared with the worker threads.
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::atomic<int> failure_{0};  // a RunStatus, kDone for none
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t events_ = 0;  // replicates finished (under mutex_)
  std::size_t ended_ = 0;   // threads ended (under mutex_)
};

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_CORE_SUPPORT_RUN_H
