// How a band run goes: the plan of bands, then the bands taken in turn by
// the worker threads (or the calling thread alone), each finished band
// marked and the prefix of finished bands moved on, while the calling
// thread asks its monitor whether to go on and tells it the pairs done.
#include "core/neighbours/band_run.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>

#include "core/bootstrap/workers.h"

namespace tclvimbrae {
namespace {

constexpr auto kWatchInterval = std::chrono::milliseconds(40);
// No band of fewer pairs than this, unless the rows have fewer.
constexpr std::uint64_t kLeastBandPairs = 4096;

bool NotStopped(void* context) noexcept {
  return !static_cast<const std::atomic<bool>*>(context)->load(std::memory_order_relaxed);
}

bool MonitorGoesOn(void* context) noexcept {
  return static_cast<RunMonitor*>(context)->KeepGoing();
}

}  // namespace

std::vector<PairBand> PlanBands(std::size_t n, std::size_t first, std::size_t last,
                                std::size_t pieces) {
  std::vector<PairBand> bands;
  last = std::min(last, n);
  first = std::min(first, last);
  const auto row_pairs = [&](std::size_t x) -> std::uint64_t {
    return x < first ? last - first : n - 1 - x;
  };
  std::uint64_t total = 0;
  for (std::size_t x = 0; x < last; ++x) total += row_pairs(x);
  const std::uint64_t target =
      std::max<std::uint64_t>(kLeastBandPairs, total / std::max<std::size_t>(1, pieces));
  // The last sequence has no later one: its row ends the triangle's bands
  // with no pair, and is left out (no band holds no pair).
  const std::size_t stop = first == last ? 0 : last == n ? n - 1 : last;
  std::size_t x = 0;
  while (x < stop) {
    PairBand band;
    band.a0 = x;
    const bool before = x < first;
    band.b0 = before ? first : 0;
    band.b1 = before ? last : n;
    const std::size_t end = before ? first : stop;
    do {
      band.pairs += row_pairs(x);
      ++x;
    } while (x < end && band.pairs + row_pairs(x) <= target);
    band.a1 = x;
    bands.push_back(band);
  }
  return bands;
}

BandRun::BandRun(std::span<const PairBand> bands, BandWork& work) noexcept
    : bands_(bands), work_(work) {
  for (const PairBand& b : bands) total_ += b.pairs;
}

BandRun::~BandRun() = default;

std::size_t BandRun::ThreadBytes(std::size_t length) noexcept {
  // The stack and the C library's arena for the thread, a tile of counts
  // (4 MiB) and the cursors of a tile's rows (a few hundred rows, a
  // pointer for each residue at most).
  constexpr std::size_t kRows = 1024;
  const std::size_t cursors = length > SIZE_MAX / (8 * kRows) ? SIZE_MAX / 2 : length * 8 * kRows;
  return (std::size_t{76} << 20) + cursors;
}

void BandRun::Finished(std::size_t k) {
  std::size_t grown = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    finished_[k] = 1;
    done_ += bands_[k].pairs;
    const std::size_t before = prefix_;
    while (prefix_ < bands_.size() && finished_[prefix_]) ++prefix_;
    if (prefix_ != before) grown = prefix_;
    ++events_;
  }
  changed_.notify_all();
  if (grown != 0) work_.PrefixGrew(grown);
}

void BandRun::Fail(RunStatus status) noexcept {
  int none = static_cast<int>(RunStatus::kDone);
  failure_.compare_exchange_strong(none, static_cast<int>(status));
  stop_.store(true, std::memory_order_relaxed);
  changed_.notify_all();
}

void BandRun::Work() noexcept {
  // The C++ runtime's per-thread exception state, had before a failed
  // allocation needs it (as the support run's workers have it).
  (void)std::uncaught_exceptions();
  try {
    BandScratch scratch(std::pmr::new_delete_resource());
    for (;;) {
      if (stop_.load(std::memory_order_relaxed)) break;
      const std::size_t k = next_.fetch_add(1, std::memory_order_relaxed);
      if (k >= bands_.size()) break;
      if (!work_.Count(k, bands_[k], scratch, NotStopped, &stop_)) break;
      Finished(k);
    }
  } catch (const std::bad_alloc&) {
    Fail(RunStatus::kNoMemory);
  } catch (...) {
    Fail(RunStatus::kFailed);
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++ended_;
    ++events_;
  }
  changed_.notify_all();
}

RunStatus BandRun::Run(std::size_t threads, RunMonitor& monitor) {
  finished_.assign(bands_.size(), 0);
  threads = std::max<std::size_t>(1, std::min(threads, bands_.size()));
  if (threads > 1) {
    WorkerThreads pool;
    started_ = pool.Start(threads, [this](std::size_t) { Work(); });
    if (started_ > 0) {
      bool watched = true;
      std::size_t seen = 0;
      for (;;) {
        std::uint64_t done = 0;
        {
          std::unique_lock<std::mutex> lock(mutex_);
          changed_.wait_for(lock, kWatchInterval,
                            [&] { return events_ != seen || ended_ == started_; });
          seen = events_;
          done = done_;
          if (ended_ == started_) break;
        }
        if (watched && !stop_.load(std::memory_order_relaxed) &&
            !(monitor.KeepGoing() && (done == total_ || monitor.Progress(done, total_)))) {
          watched = false;
          stop_.store(true, std::memory_order_relaxed);
        }
      }
      pool.Join();
      const auto failure = static_cast<RunStatus>(failure_.load());
      if (failure != RunStatus::kDone) return failure;
      if (!watched || prefix_ < bands_.size()) return RunStatus::kStopped;
      return monitor.Progress(total_, total_) ? RunStatus::kDone : RunStatus::kStopped;
    }
    // Not one thread could be started: the calling thread does it all.
    next_.store(0);
  }
  try {
    BandScratch scratch(std::pmr::new_delete_resource());
    for (std::size_t k = 0; k < bands_.size(); ++k) {
      if (!monitor.KeepGoing() || !work_.Count(k, bands_[k], scratch, MonitorGoesOn, &monitor)) {
        return RunStatus::kStopped;
      }
      Finished(k);
      if (k + 1 < bands_.size() && !monitor.Progress(done_, total_)) return RunStatus::kStopped;
    }
  } catch (const std::bad_alloc&) {
    return RunStatus::kNoMemory;
  }
  return monitor.Progress(total_, total_) ? RunStatus::kDone : RunStatus::kStopped;
}

}  // namespace tclvimbrae
