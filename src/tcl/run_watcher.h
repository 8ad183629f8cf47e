// How a command that runs worker threads watches its run from the
// interpreter's thread: cancellation (interp cancel, thread::cancel) asked
// between units of work, and the -progress command called with the done
// and total counts at most every kProgressInterval and once at the end.
// An error of the progress command stops the run, with a line naming the
// command in errorInfo; a break stops it too, and the command decides
// what that returns.
#ifndef TCLVIMBRAE_TCL_RUN_WATCHER_H
#define TCLVIMBRAE_TCL_RUN_WATCHER_H

#include <chrono>
#include <cstddef>

#include "core/bootstrap/support_run.h"
#include "tcl/releases.h"

namespace tclvimbrae {

// The least time between two calls of the progress command.
inline constexpr auto kProgressInterval = std::chrono::milliseconds(250);

class RunWatcher final : public RunMonitor {
 public:
  enum class Why { kNone, kCancelled, kBreak, kError };
  // `command` names the command in the errorInfo line of a progress error.
  RunWatcher(Tcl_Interp* interp, Tcl_Obj* progress, const char* command) noexcept
      : interp_(interp),
        progress_(progress),
        command_(command),
        last_(std::chrono::steady_clock::now()) {}

  bool KeepGoing() noexcept override;
  bool Progress(std::size_t done, std::size_t total) noexcept override;

  Why why() const noexcept { return why_; }

 private:
  bool Call(std::size_t done, std::size_t total) noexcept;

  Tcl_Interp* interp_;
  Tcl_Obj* progress_;
  const char* command_;
  std::chrono::steady_clock::time_point last_;
  std::size_t told_ = 0;
  bool ended_ = false;
  Why why_ = Why::kNone;
};

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_TCL_RUN_WATCHER_H
