// What differs between the Tcl releases: the one the library is built
// against, Tcl 8 (8.6 headers; the library loads into any Tcl 8 from 8.4
// on) or Tcl 9, and the one it runs in (what its stubs table offers).
#ifndef TCLVIMBRAE_TCL_RELEASES_H
#define TCLVIMBRAE_TCL_RELEASES_H

#include <tcl.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <limits>

#if TCL_MAJOR_VERSION < 9
// Lengths and indices as Tcl hands them out.
typedef int Tcl_Size;
#endif

namespace tclvimbrae {

// The release that Tcl_InitStubs is asked for, exact flag off: any Tcl 8
// from 8.4 on for a Tcl 8 build; Tcl 9 for a Tcl 9 build (Tcl 9's stubs
// table is not Tcl 8's).
#if TCL_MAJOR_VERSION < 9
inline constexpr const char kTclRequired[] = "8.4";
#else
inline constexpr const char kTclRequired[] = "9.0";
#endif

// The layout of the block that holds a list's elements, as far as its size
// limit goes: a header of `header` bytes, then one pointer per element, and
// the whole block's size in bytes may not pass `most`. The longest list is
// then the one whose block just fits.
constexpr std::size_t LongestList(std::size_t most, std::size_t header,
                                  std::size_t pointer) noexcept {
  return (most - header) / pointer;
}

// The longest list this Tcl can hold; Tcl_NewListObj panics past it.
#if TCL_MAJOR_VERSION < 9
// Tcl 8: a header of four ints and one element slot that is part of it,
// sized by an unsigned int.
inline constexpr std::size_t kMaxListLength =
    1 + LongestList(UINT_MAX, 4 * sizeof(int) + sizeof(void*), sizeof(void*));
#else
// Tcl 9: a header of three Tcl_Size fields, a size_t reference count and an
// int of flags (padded to the alignment of the pointers that follow), sized
// by a Tcl_Size.
inline constexpr std::size_t kTclListHeader =
    (3 * sizeof(Tcl_Size) + sizeof(std::size_t) + sizeof(int) + alignof(void*) - 1) /
    alignof(void*) * alignof(void*);
inline constexpr std::size_t kMaxListLength =
    LongestList(static_cast<std::size_t>(TCL_SIZE_MAX), kTclListHeader, sizeof(void*));
#endif

// The bytes of the block that holds the elements of a list of `elements`
// elements (room for one at least).
constexpr std::size_t ListBlockBytes(std::size_t elements) noexcept {
  const std::size_t slots = elements == 0 ? 1 : elements;
#if TCL_MAJOR_VERSION < 9
  return 4 * sizeof(int) + sizeof(void*) * slots;
#else
  return kTclListHeader + sizeof(void*) * slots;
#endif
}

// The largest block Tcl's allocator can be asked for at once: Tcl 8 takes
// the size as an unsigned int (4 GiB less one byte), Tcl 9 as a size_t.
#if TCL_MAJOR_VERSION < 9
using TclAllocSize = unsigned int;
#else
using TclAllocSize = std::size_t;
#endif
inline constexpr std::size_t kMaxTclBlock = std::numeric_limits<TclAllocSize>::max();

// --- The running Tcl ------------------------------------------------------

// Notes the version of the running Tcl (as Tcl_InitStubs gives it), once,
// when the package is loaded: what the questions below answer depends on it.
void NoteTclVersion(const char* version) noexcept;

// Whether Tcl_NewListObj(n, NULL) makes an empty list with room for n
// elements (Tcl 8.6 and later; Tcl 8.4 would read the missing array).
bool PresizedLists() noexcept;

// Whether a long call may go on: false once its evaluation was cancelled,
// a pending asynchronous handler, which this runs, failed, or one of the
// interpreter's resource limits (interp limit: time, commands) has passed;
// interp's result then holds Tcl's error. Each is asked only where Tcl has
// the question (cancellation from 8.6 on: the 8.4 and 8.5 stubs tables
// have no Tcl_Canceled; limits from 8.5 on); always true on 8.4. Called
// on the interpreter's thread only (a limit's handlers are scripts).
bool EvaluationGoesOn(Tcl_Interp* interp) noexcept;

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_TCL_RELEASES_H
