// The watcher of a threaded command's run: Tcl's cancellation, and the
// progress command run at the global level with the counts appended.
#include "tcl/run_watcher.h"

#include <string>

namespace tclvimbrae {

bool RunWatcher::KeepGoing() noexcept {
  if (EvaluationGoesOn(interp_)) return true;
  why_ = Why::kCancelled;
  return false;
}

bool RunWatcher::Progress(std::size_t done, std::size_t total) noexcept {
  if (progress_ == nullptr || ended_) return true;
  const auto now = std::chrono::steady_clock::now();
  const bool end = done == total;
  if (!end && (done == told_ || now - last_ < kProgressInterval)) return true;
  ended_ = end;
  told_ = done;
  last_ = now;
  return Call(done, total);
}

// Runs the progress command with the counts appended, at the global level;
// an error or a break stops the run.
bool RunWatcher::Call(std::size_t done, std::size_t total) noexcept {
  Tcl_Size words = 0;
  Tcl_Obj** prefix = nullptr;
  Tcl_Obj* command = Tcl_DuplicateObj(progress_);
  Tcl_IncrRefCount(command);
  Tcl_ListObjAppendElement(nullptr, command, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(done)));
  Tcl_ListObjAppendElement(nullptr, command, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(total)));
  Tcl_ListObjGetElements(nullptr, command, &words, &prefix);
  const int code = Tcl_EvalObjv(interp_, static_cast<int>(words), prefix, TCL_EVAL_GLOBAL);
  Tcl_DecrRefCount(command);
  if (code == TCL_ERROR) {
    const std::string line = std::string("\n    (progress command of ") + command_ + ")";
    Tcl_AddErrorInfo(interp_, line.c_str());
    why_ = Why::kError;
    return false;
  }
  if (code == TCL_BREAK) {
    why_ = Why::kBreak;
    Tcl_ResetResult(interp_);
    return false;
  }
  Tcl_ResetResult(interp_);
  return true;
}

}  // namespace tclvimbrae
