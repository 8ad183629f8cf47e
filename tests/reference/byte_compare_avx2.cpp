// straightforward::ByteCompareAll: all pairs, one AVX2 compare, movemask and
// popcount per 32 bytes, the tail byte by byte. Built with -mavx2 -mpopcnt;
// only called after HaveAvx2() said yes.
#include <immintrin.h>

#include <cstdint>
#include <vector>

#include "straightforward.h"

namespace straightforward {

// Totals the positions at which two strings hold the same byte, over all pairs of a Tcl list, gap
// bytes included. HaveAvx2 guards registration of the command; ByteCompareAll checks the lengths,
// then hands each pair of rows to EqualBytes.
bool HaveAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}

namespace {

std::uint64_t EqualBytes(const unsigned char* a, const unsigned char* b, std::size_t len) {
  std::uint64_t count = 0;
  std::size_t j = 0;
  // With len 70, two blocks cover bytes 0 to 63 and the loop below takes the last 6, so no load
  // reads past the end.
  for (; j + 32 <= len; j += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + j));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + j));
    // An equal byte compares to 0xFF and sets one mask bit, so the popcount is the number of
    // matches.
    const auto mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, y)));
    count += static_cast<std::uint64_t>(_mm_popcnt_u32(mask));
  }
  for (; j < len; ++j) count += a[j] == b[j];
  return count;
}

}  // namespace

int ByteCompareAll(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "sequences");
    return TCL_ERROR;
  }
  Tcl_Size n = 0;
  Tcl_Obj** elems = nullptr;
  if (Tcl_ListObjGetElements(interp, objv[1], &n, &elems) != TCL_OK) return TCL_ERROR;
  std::vector<const unsigned char*> rows(static_cast<std::size_t>(n));
  Tcl_Size len = 0;
  for (Tcl_Size i = 0; i < n; ++i) {
    Tcl_Size l = 0;
    // Rows point into the elements' own string storage, not copies.
    rows[i] = reinterpret_cast<const unsigned char*>(Tcl_GetStringFromObj(elems[i], &l));
    if (i == 0) len = l;
    if (l != len) {
      Tcl_SetObjResult(interp, Tcl_NewStringObj("strings of different lengths", -1));
      return TCL_ERROR;
    }
  }
  std::uint64_t total = 0;
  for (Tcl_Size a = 0; a < n; ++a) {
    // Starting at a + 1 skips self-pairs and mirrored pairs: 4 rows give 6 comparisons, fewer than
    // 2 give 0.
    for (Tcl_Size b = a + 1; b < n; ++b) {
      total += EqualBytes(rows[a], rows[b], static_cast<std::size_t>(len));
    }
  }
  Tcl_SetObjResult(interp, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(total)));
  return TCL_OK;
}

}  // namespace straightforward
