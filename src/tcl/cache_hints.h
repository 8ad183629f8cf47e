// How a result builder asks for a cache line ahead of its use: to be read
// or to be written, into every level of cache or into the second and
// beyond (the loops of keyed_objects.h, flat_matrix_result.cpp and
// record_table_result.cpp).
#ifndef TCLVIMBRAE_TCL_CACHE_HINTS_H
#define TCLVIMBRAE_TCL_CACHE_HINTS_H

namespace tclvimbrae::results {

// Asks for the cache line at p ahead of its use (a hint; nothing on
// compilers without the builtin): to be written when Write, into every
// level of cache at Locality 3, into the second level and beyond at 2.
// The empty statement beside it tells the compiler the hint has an
// effect: GCC otherwise takes a function that only reads memory and asks
// for lines (as the tables' Expect) for one without effect, and drops the
// call before it inlines it.
template <int Write, int Locality>
inline void Hint(const void* p) noexcept {
#if defined(__GNUC__)
  __builtin_prefetch(p, Write, Locality);
  __asm__ __volatile__("" : : "r"(p));
#else
  (void)p;
#endif
}
// A line to be read soon; one about to be written; one to be read a while
// later, into the second-level cache only.
inline void Prefetch(const void* p) noexcept { Hint<0, 3>(p); }
inline void PrefetchToWrite(const void* p) noexcept { Hint<1, 3>(p); }
inline void PrefetchToL2(const void* p) noexcept { Hint<0, 2>(p); }

}  // namespace tclvimbrae::results

#endif  // TCLVIMBRAE_TCL_CACHE_HINTS_H
