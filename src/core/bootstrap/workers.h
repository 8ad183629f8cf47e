// Worker threads of the library's own, for the one command that starts
// them: plain std::thread, knowing nothing of Tcl. The calling thread
// starts them, waits for them and joins them; none outlives its owner.
#ifndef TCLVIMBRAE_CORE_WORKERS_H
#define TCLVIMBRAE_CORE_WORKERS_H

#include <cstddef>
#include <functional>
#include <memory_resource>
#include <thread>
#include <vector>

namespace tclvimbrae {

// The processor cores the process may run on: its CPU affinity
// (sched_getaffinity on Linux, GetProcessAffinityMask on Windows), else the
// machine's count; at least 1.
std::size_t UsableCores() noexcept;

// A set of running threads, joined when it ends.
class WorkerThreads {
 public:
  WorkerThreads() = default;
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;
  ~WorkerThreads() { Join(); }

  // Starts up to `count` threads, thread w running work(w). A thread that
  // the system refuses (or no memory for it) ends the starting: returns
  // how many run. work must not throw.
  std::size_t Start(std::size_t count, const std::function<void(std::size_t)>& work) noexcept;
  // Waits for every thread to end.
  void Join() noexcept;

 private:
  std::vector<std::thread> threads_;
};

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_CORE_WORKERS_H
