// Which Tcl the package runs in (8.6 or later, noted when it is loaded), and
// whether an evaluation may go on: pending asynchronous handlers run, then
// Tcl_Canceled asked.
#include "tcl/releases.h"

#include <atomic>
#include <cstdlib>

namespace tclvimbrae {
namespace {

// Whether the running Tcl is 8.6 or later: it has Tcl_Canceled and
// presized lists. Written when the package is loaded.
std::atomic<bool> g_at_least_86{false};

}  // namespace

void NoteTclVersion(const char* version) noexcept {
  int major = 0, minor = 0;
  if (version != nullptr) {
    char* end = nullptr;
    major = static_cast<int>(std::strtol(version, &end, 10));
    if (end != nullptr && *end == '.') minor = static_cast<int>(std::strtol(end + 1, nullptr, 10));
  }
  g_at_least_86.store(major > 8 || (major == 8 && minor >= 6), std::memory_order_relaxed);
}

bool PresizedLists() noexcept { return g_at_least_86.load(std::memory_order_relaxed); }

bool EvaluationGoesOn(Tcl_Interp* interp) noexcept {
  if (!g_at_least_86.load(std::memory_order_relaxed)) return true;
  if (Tcl_AsyncReady() && Tcl_AsyncInvoke(interp, TCL_OK) != TCL_OK) return false;
  return Tcl_Canceled(interp, TCL_LEAVE_ERR_MSG) == TCL_OK;
}

}  // namespace tclvimbrae
