// What the commands that answer with a tree share: the leaves' names read
// and checked (one for each leaf, each its own), and a tree, perhaps labelled with the supports
// of its splits, set as the Newick text of the result.
#ifndef TCLVIMBRAE_TCL_TREE_RESULTS_H
#define TCLVIMBRAE_TCL_TREE_RESULTS_H

#include <memory_resource>
#include <span>
#include <string_view>

#include "core/trees/splits.h"
#include "core/trees/tree.h"
#include "tcl/arguments.h"
#include "tcl/releases.h"

namespace tclvimbrae {

// What the leaves are, as the NAMES error for a wrong count says it.
enum class LeavesOf {
  kSequences,   // "2 names for 3 sequences: give one name per sequence"
  kMatrixRows,  // "2 names for a 3 x 3 distance matrix: give one name per row"
};

// Reads the names argument `list`, n names, as views into its elements,
// which `held` keeps for the call (an asynchronous handler run during the
// call may change the list); or the NAMES error when there are not n.
int ReadNames(Tcl_Interp* interp, Tcl_Obj* list, std::size_t n, LeavesOf leaves, HeldElements& held,
              std::pmr::vector<std::string_view>& names);

// Every leaf needs a name of its own, or the tree cannot be read back: the
// NAMES error for a name given twice, which says it was given to two
// `holders` ("sequences", "rows").
int CheckDistinctNames(Tcl_Interp* interp, std::span<const std::string_view> names,
                       const char* holders, std::pmr::memory_resource* mr);

// Sets text (a tree) as the result, or the LIMIT error when no Tcl value
// can hold it.
int SetNewickResult(Tcl_Interp* interp, std::string_view text) noexcept;

// Sets the reference tree as the result, its leaves named by `names` and
// each split's support in `counter` the label of the node below its branch
// (numbers of trees with `counts`, else percentages).
int SetSupportedTree(Tcl_Interp* interp, const Tree& reference,
                     std::span<const std::string_view> names, const SplitCounter& counter,
                     bool counts, std::pmr::memory_resource* mr);

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_TCL_TREE_RESULTS_H
