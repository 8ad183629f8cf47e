// The leaves' names checked and trees set as Newick results (see
// tree_results.h).
#include "tcl/tree_results.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/trees/newick.h"
#include "tcl/errors.h"

namespace tclvimbrae {

// Names come in as views and trees go out as one Newick string. ReadNames checks only their count;
// duplicates are left to CheckDistinctNames, a separate call. The views own no bytes, so the
// HeldElements must outlive their last use, the writing of the tree. SetSupportedTree ends in
// SetNewickResult, so labelled trees meet the same length check as plain ones.
int ReadNames(Tcl_Interp* interp, Tcl_Obj* list, std::size_t n, LeavesOf leaves, HeldElements& held,
              std::pmr::vector<std::string_view>& names) {
  Tcl_Size count = 0;
  Tcl_Obj** objs = nullptr;
  if (Tcl_ListObjGetElements(interp, list, &count, &objs) != TCL_OK) return TCL_ERROR;
  if (static_cast<std::size_t>(count) != n) {
    const char* plural = count == 1 ? "" : "s";
    return Fail(interp,
                leaves == LeavesOf::kSequences
                    ? Message("%ld name%s for %zu sequence%s: give one name per sequence",
                              static_cast<long>(count), plural, n, n == 1 ? "" : "s")
                    : Message("%ld name%s for a %zu x %zu distance matrix: give one name per row",
                              static_cast<long>(count), plural, n, n),
                "NAMES");
  }
  // Held before the first view is taken: a view points into its element's string, which goes when
  // the element is freed.
  held.Hold(count, objs);
  names.clear();
  names.reserve(n);
  for (Tcl_Size k = 0; k < count; ++k) {
    Tcl_Size length = 0;
    const char* bytes = Tcl_GetStringFromObj(objs[k], &length);
    names.emplace_back(bytes, static_cast<std::size_t>(length));
  }
  return TCL_OK;
}

int CheckDistinctNames(Tcl_Interp* interp, std::span<const std::string_view> names,
                       const char* holders, std::pmr::memory_resource* mr) {
  // Sorting a copy keeps names in leaf order for the caller and brings equal ones together: b, a,
  // b becomes a, b, b, and the search stops at the first b. No names at all pass.
  std::pmr::vector<std::string_view> sorted(names.begin(), names.end(), mr);
  std::sort(sorted.begin(), sorted.end());
  const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
  if (twice == sorted.end()) return TCL_OK;
  // The precision ends the read at the view's size, since a view promises no closing zero byte,
  // and quotes at most 200 bytes.
  return Fail(
      interp,
      Message("the name \"%.*s\" is given to two %s: "
              "the leaves of a tree need names of their own",
              static_cast<int>(std::min<std::size_t>(twice->size(), 200)), twice->data(), holders),
      "NAMES");
}

int SetNewickResult(Tcl_Interp* interp, std::string_view text) noexcept {
  // Must precede the cast below: a size beyond Tcl_Size could turn negative, which
  // Tcl_NewStringObj reads as "up to the first zero byte".
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<Tcl_Size>::max())) {
    return Fail(interp,
                Message("the tree's Newick text would be %zu bytes, more than a Tcl value "
                        "can hold",
                        text.size()),
                "LIMIT");
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text.data(), static_cast<Tcl_Size>(text.size())));
  return TCL_OK;
}

int SetSupportedTree(Tcl_Interp* interp, const Tree& reference,
                     std::span<const std::string_view> names, const SplitCounter& counter,
                     bool counts, std::pmr::memory_resource* mr) {
  std::pmr::vector<std::pmr::string> labels(mr);
  SupportLabels(reference, counter, counts, labels);
  // Needed only until the return, as Tcl_NewStringObj copies the bytes.
  std::pmr::string text(mr);
  WriteNewick(reference, names, labels, text);
  return SetNewickResult(interp, text);
}

}  // namespace tclvimbrae
