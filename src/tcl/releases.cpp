// Which Tcl the package runs in (8.6 or later, noted when it is loaded), and
// whether an evaluation may go on: pending asynchronous handlers run, then
// Tcl_Canceled asked.
#include "tcl/releases.h"

#include <atomic>
#include <cstdlib>

namespace tclvimbrae {
namespace {

// Whether the running Tcl is 8.5 or later (it has resource limits) and
// 8.6 or later (it has Tcl_Canceled and presized lists). Written when the
// package is loaded.
std::atomic<bool> g_at_least_85{false};
std::atomic<bool> g_at_least_86{false};

// Whether the interpreter is within its resource limits (Tcl 8.5 and
// later); if not, its result holds Tcl's limit error. Tcl_LimitCheck looks
// at a limit only every `granularity` asks as Tcl counts them between
// commands, a count that a call from outside does not move: so each ask
// here is made with a granularity of 1, and the limit's own put back
// after (unless a limit handler, which the check may run, set another).
bool WithinLimits(Tcl_Interp* interp) noexcept {
  constexpr int kTypes[] = {TCL_LIMIT_COMMANDS, TCL_LIMIT_TIME};
  int granularity[2] = {1, 1};
  for (int t = 0; t < 2; ++t) {
    if (!Tcl_LimitTypeEnabled(interp, kTypes[t])) continue;
    granularity[t] = Tcl_LimitGetGranularity(interp, kTypes[t]);
    if (granularity[t] != 1) Tcl_LimitSetGranularity(interp, kTypes[t], 1);
  }
  const int code = Tcl_LimitCheck(interp);
  for (int t = 0; t < 2; ++t) {
    if (granularity[t] != 1 && Tcl_LimitGetGranularity(interp, kTypes[t]) == 1) {
      Tcl_LimitSetGranularity(interp, kTypes[t], granularity[t]);
    }
  }
  return code == TCL_OK;
}

}  // namespace

void NoteTclVersion(const char* version) noexcept {
  int major = 0, minor = 0;
  if (version != nullptr) {
    char* end = nullptr;
    major = static_cast<int>(std::strtol(version, &end, 10));
    if (end != nullptr && *end == '.') minor = static_cast<int>(std::strtol(end + 1, nullptr, 10));
  }
  g_at_least_85.store(major > 8 || (major == 8 && minor >= 5), std::memory_order_relaxed);
  g_at_least_86.store(major > 8 || (major == 8 && minor >= 6), std::memory_order_relaxed);
}

bool PresizedLists() noexcept { return g_at_least_86.load(std::memory_order_relaxed); }

bool EvaluationGoesOn(Tcl_Interp* interp) noexcept {
  if (g_at_least_86.load(std::memory_order_relaxed)) {
    if (Tcl_AsyncReady() && Tcl_AsyncInvoke(interp, TCL_OK) != TCL_OK) return false;
    if (Tcl_Canceled(interp, TCL_LEAVE_ERR_MSG) != TCL_OK) return false;
  }
  return !g_at_least_85.load(std::memory_order_relaxed) || WithinLimits(interp);
}

}  // namespace tclvimbrae
