// How a bootstrap support run goes: the reference tree, then each replicate
// (its weights, distances, tree and reference splits), on the calling
// thread or on worker threads taking tickets in turn, while the calling
// thread merges the finished replicates in order and watches for a stop.
#include "core/bootstrap/support_run.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>

#include "core/bootstrap/column_draws.h"
#include "core/bootstrap/workers.h"
#include "core/common/exception_storage.h"
#include "core/distances/distance_matrix.h"
#include "core/trees/newick.h"

namespace tclvimbrae {

// What a finished replicate leaves for the calling thread: the reference
// splits its tree has and, when asked for, the tree's text. `ready` is
// set (release) once both are written, by the thread that made them.
struct SupportRun::Slot {
  std::pmr::vector<std::uint32_t> ids{std::pmr::new_delete_resource()};
  std::pmr::string newick{std::pmr::new_delete_resource()};
  std::atomic<bool> ready{false};
};

// One thread's working storage, reused from replicate to replicate.
struct SupportRun::Worker {
  Worker(std::size_t n, std::size_t length)
      : pool(std::pmr::new_delete_resource()),
        weights(length, &pool),
        residues(n, &pool),
        d(UpperCells(n), &pool),
        tree(&pool),
        scratch(&pool) {}
  std::pmr::unsynchronized_pool_resource pool;
  std::pmr::vector<std::uint32_t> weights;
  std::pmr::vector<std::size_t> residues;
  std::pmr::vector<double> d;
  Tree tree;
  SplitCounter::Scratch scratch;
};

namespace {

constexpr auto kWatchInterval = std::chrono::milliseconds(40);

bool NotStopped(void* context) noexcept {
  return !static_cast<const std::atomic<bool>*>(context)->load(std::memory_order_relaxed);
}

bool MonitorGoesOn(void* context) noexcept {
  return static_cast<RunMonitor*>(context)->KeepGoing();
}

}  // namespace

SupportRun::SupportRun(const SupportSetup& setup)
    : setup_(setup),
      mr_(std::pmr::new_delete_resource()),
      reference_(mr_),
      slots_(new Slot[setup.replicates == 0 ? 1 : setup.replicates]) {}

SupportRun::~SupportRun() = default;

const std::pmr::string& SupportRun::tree_text(std::size_t k) const noexcept {
  return slots_[k].newick;
}

std::size_t SupportRun::ThreadBytes(std::size_t n, std::size_t length) noexcept {
  const auto times = [](std::size_t a, std::size_t b) {
    return b != 0 && a > SIZE_MAX / b ? SIZE_MAX : a * b;
  };
  const auto plus = [](std::size_t a, std::size_t b) {
    return a > SIZE_MAX - b ? SIZE_MAX : a + b;
  };
  const std::size_t square = times(n, n);
  // The strict upper triangle of the matrix, which the joining works in
  // (n^2 / 2 doubles), and the joining's sorted rows (n^2 / 2 entries of 4
  // bytes, with room for their vectors' growth).
  std::size_t bytes = plus(times(square, sizeof(double) / 2), times(square, 3));
  // The counting: the alignment's copy in rows (n L bytes), the recoded
  // rows (at most 9 bits a position), a block of pair counts (about 4 MiB)
  // and the survey.
  bytes = plus(bytes, plus(times(times(n, length), 3), std::size_t{6} << 20));
  // The tree, the split sets of its nodes and the column weights.
  bytes = plus(bytes, times(times(2 * n, (n + 63) / 64 + 2), sizeof(std::uint64_t)));
  bytes = plus(bytes, plus(times(length, 4), times(n, 64)));
  // The thread's stack and the C library's heap arena for it (address
  // space, most of it never touched).
  return plus(bytes, std::size_t{72} << 20);
}

bool SupportRun::BuildReference(Worker& w, KeepGoingFn keep_going, void* context) {
  const std::size_t n = setup_.view.n;
  if (!FillDistanceMatrix(setup_.view, {}, setup_.rule, w.d, w.residues, &w.pool, keep_going,
                          context)) {
    return false;
  }
  Rng rng;
  rng.Seed(StreamSeed(setup_.seed, kReferenceStream));
  if (!NeighbourJoiningInPlace(w.d, n, rng, reference_, mr_, keep_going, context)) return false;
  counter_ = std::make_unique<SplitCounter>(reference_, mr_);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ready_.store(true, std::memory_order_release);
  }
  changed_.notify_all();
  return true;
}

bool SupportRun::Replicate(Worker& w, std::size_t k, KeepGoingFn keep_going, void* context) {
  Rng rng;
  rng.Seed(StreamSeed(setup_.seed, k));
  DrawWeights(rng, w.weights);
  if (!FillDistanceMatrix(setup_.view, w.weights, setup_.rule, w.d, w.residues, &w.pool, keep_going,
                          context) ||
      !NeighbourJoiningInPlace(w.d, setup_.view.n, rng, w.tree, &w.pool, keep_going, context) ||
      !WaitForReference()) {
    return false;
  }
  Slot& slot = slots_[k];
  counter_->Matches(w.tree, w.scratch, slot.ids);
  if (setup_.keep_trees) WriteNewick(w.tree, setup_.names, {}, slot.newick);
  slot.ready.store(true, std::memory_order_release);
  return true;
}

// Whether the reference is there (it is built by another thread, or was
// built before on this one); false when the run was stopped meanwhile.
bool SupportRun::WaitForReference() noexcept {
  if (ready_.load(std::memory_order_acquire)) return true;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] {
    return ready_.load(std::memory_order_acquire) || stop_.load(std::memory_order_relaxed);
  });
  return ready_.load(std::memory_order_acquire);
}

void SupportRun::MergeReady() noexcept {
  while (merged_ < setup_.replicates && slots_[merged_].ready.load(std::memory_order_acquire)) {
    Slot& slot = slots_[merged_];
    counter_->Add(slot.ids);
    std::pmr::vector<std::uint32_t>().swap(slot.ids);
    ++merged_;
  }
}

void SupportRun::Fail(RunStatus status) noexcept {
  int none = static_cast<int>(RunStatus::kDone);
  failure_.compare_exchange_strong(none, static_cast<int>(status));
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_.store(true, std::memory_order_relaxed);
  }
  changed_.notify_all();
}

RunStatus SupportRun::Outcome(bool watched) const noexcept {
  const auto failure = static_cast<RunStatus>(failure_.load());
  if (failure != RunStatus::kDone) return failure;
  if (!watched) return RunStatus::kStopped;
  return merged_ == setup_.replicates ? RunStatus::kDone : RunStatus::kStopped;
}

std::size_t SupportRun::MakeWorkers(std::size_t count) {
  const std::size_t n = setup_.view.n;
  const std::size_t length = setup_.view.length;
  try {
    while (workers_.size() < count) workers_.push_back(std::make_unique<Worker>(n, length));
  } catch (const std::bad_alloc&) {
    // As many threads as there is storage for; none when not even one.
  }
  return workers_.size();
}

RunStatus SupportRun::Run(std::size_t threads, RunMonitor& monitor) {
  threads =
      std::max<std::size_t>(1, std::min(threads, std::max<std::size_t>(1, setup_.replicates)));
  if (MakeWorkers(threads) == 0) return RunStatus::kNoMemory;
  if (workers_.size() > 1) {
    const RunStatus status = RunOnThreads(workers_.size(), monitor);
    if (started_ > 0) return status;
    // Not one thread could be started: the calling thread does it all.
    workers_.resize(1);
    next_.store(0);
  }
  return RunHere(monitor);
}

RunStatus SupportRun::RunHere(RunMonitor& monitor) {
  Worker& w = *workers_.front();
  try {
    if (!BuildReference(w, MonitorGoesOn, &monitor)) return RunStatus::kStopped;
    for (std::size_t k = 0; k < setup_.replicates; ++k) {
      if (!Replicate(w, k, MonitorGoesOn, &monitor)) return RunStatus::kStopped;
      MergeReady();
      if (!monitor.Progress(merged_, setup_.replicates)) return RunStatus::kStopped;
    }
  } catch (const std::bad_alloc&) {
    return RunStatus::kNoMemory;
  }
  if (setup_.replicates == 0 && !monitor.Progress(0, 0)) return RunStatus::kStopped;
  return RunStatus::kDone;
}

// Ticket 0 is the reference; ticket k + 1 is replicate k.
bool SupportRun::Task(Worker& w, std::size_t ticket) {
  if (ticket == 0) return BuildReference(w, NotStopped, &stop_);
  return Replicate(w, ticket - 1, NotStopped, &stop_);
}

void SupportRun::Signal(bool thread_ended) noexcept {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++events_;
    if (thread_ended) ++ended_;
  }
  changed_.notify_all();
}

void SupportRun::Work(Worker& w) noexcept {
  // The thread's exception state, made before a failed allocation can
  // need it to throw std::bad_alloc.
  MakeExceptionStorage();
  try {
    for (;;) {
      if (stop_.load(std::memory_order_relaxed)) break;
      const std::size_t ticket = next_.fetch_add(1, std::memory_order_relaxed);
      if (ticket > setup_.replicates || !Task(w, ticket)) break;
      Signal(false);
    }
  } catch (const std::bad_alloc&) {
    Fail(RunStatus::kNoMemory);
  } catch (...) {
    Fail(RunStatus::kFailed);
  }
  Signal(true);
}

RunStatus SupportRun::RunOnThreads(std::size_t threads, RunMonitor& monitor) {
  WorkerThreads pool;
  started_ = pool.Start(threads, [this](std::size_t w) { Work(*workers_[w]); });
  if (started_ == 0) return RunStatus::kFailed;
  bool watched = true;  // the monitor never said stop
  std::size_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait_for(lock, kWatchInterval,
                        [&] { return events_ != seen || ended_ == started_; });
      seen = events_;
      if (ended_ == started_) break;
    }
    // Once the monitor has said stop, the count stays what it was last told.
    if (watched && ready_.load(std::memory_order_acquire)) MergeReady();
    if (watched && !stop_.load(std::memory_order_relaxed) &&
        !(monitor.KeepGoing() && monitor.Progress(merged_, setup_.replicates))) {
      watched = false;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_.store(true, std::memory_order_relaxed);
      }
      changed_.notify_all();
    }
  }
  pool.Join();
  if (watched && ready_.load(std::memory_order_acquire)) MergeReady();
  const RunStatus status = Outcome(watched);
  if (status == RunStatus::kDone && !monitor.Progress(merged_, setup_.replicates)) {
    return RunStatus::kStopped;
  }
  return status;
}

}  // namespace tclvimbrae
