// How many cores the process may use (its CPU affinity, else the hardware's
// count), and the worker threads started, as many as can be, and joined.
#include "core/bootstrap/workers.h"

#include <exception>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

namespace tclvimbrae {

std::size_t UsableCores() noexcept {
#if defined(_WIN32)
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    std::size_t count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
#elif defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
#endif
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware == 0 ? 1 : hardware;
}

std::size_t WorkerThreads::Start(std::size_t count,
                                 const std::function<void(std::size_t)>& work) noexcept {
  try {
    threads_.reserve(threads_.size() + count);
    for (std::size_t w = 0; w < count; ++w) threads_.emplace_back(work, w);
  } catch (...) {
    // std::system_error (no more threads) or std::bad_alloc: the threads
    // started so far do the work.
  }
  return threads_.size();
}

void WorkerThreads::Join() noexcept {
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

}  // namespace tclvimbrae
