// The C++ runtime's per-thread exception state (what std::uncaught_exceptions
// counts, what a throw records) is thread-local storage of the runtime
// library. Where that library is loaded after a thread began (a Tcl package
// loaded by dlopen), the C library allocates the storage at its first use on
// each thread, and ends the process when it cannot; the first use is
// otherwise the first throw, which for want of memory comes just when there
// is none. Each thread that may throw has it made early.
#ifndef TCLVIMBRAE_CORE_EXCEPTION_STORAGE_H
#define TCLVIMBRAE_CORE_EXCEPTION_STORAGE_H

// (<exception> first: it says which runtime this is, by __GLIBCXX__.)
#include <exception>
#if defined(__GLIBCXX__) && defined(__has_include)
#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define TCLVIMBRAE_HAVE_CXA_GET_GLOBALS 1
#endif
#endif

namespace tclvimbrae {

// Makes this thread's exception state now. Both runtime calls are declared
// without side effects (const, pure), so their result is stored where the
// compiler must write it, or the call would be dropped.
inline void MakeExceptionStorage() noexcept {
#if defined(TCLVIMBRAE_HAVE_CXA_GET_GLOBALS)
  // libstdc++ (GNU/Linux, MinGW-w64): the state itself.
  abi::__cxa_eh_globals* volatile globals = abi::__cxa_get_globals();
  (void)globals;
#else
  // Elsewhere the standard's own question reads the same state.
  volatile int uncaught = std::uncaught_exceptions();
  (void)uncaught;
#endif
}

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_CORE_EXCEPTION_STORAGE_H
