// Newick text of a tree: writing a tree with its leaf names, branch lengths
// and internal labels, and reading one tree back.
#ifndef TCLVIMBRAE_NEWICK_H
#define TCLVIMBRAE_NEWICK_H

#include <cstddef>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/trees/tree.h"

namespace tclvimbrae {

// Whether a label must be quoted in Newick: it is empty, or holds a blank,
// a control character, or one of ( ) [ ] ' : ; , (an underscore, which
// strict readers take for a blank, is written as it is).
bool NewickNeedsQuotes(std::string_view label) noexcept;

// Appends label to out, in single quotes (a quote doubled) if it needs them.
void AppendNewickLabel(std::string_view label, std::pmr::string& out);

// Appends the Newick text of tree, ending in ";", to out. Leaf k is named
// names[k], or its index k when names is empty. internal_labels, when not
// empty, holds a label for each node (used for internal nodes other than
// the root; an empty one is not written). A branch length is written in
// fixed notation with the fewest digits that read back as the same double.
void WriteNewick(const Tree& tree, std::span<const std::string_view> names,
                 std::span<const std::pmr::string> internal_labels, std::pmr::string& out);

// The reading of a Newick tree: ok, or what is wrong and at which byte.
struct NewickError {
  bool ok = true;
  std::size_t offset = 0;
  std::pmr::string message;
};

// Parses one Newick tree (text up to ";" and blanks after it) into tree,
// with its leaves numbered in order of appearance and their labels in
// names (copies, from names' allocator). Lengths are read where given; internal node
// labels and [comments] are skipped. Every leaf must have a label, no two
// leaves the same one. A quoted label is given without its quotes, a doubled
// quote in it as one.
NewickError ParseNewick(std::string_view text, Tree& tree,
                        std::pmr::vector<std::pmr::string>& names);

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_NEWICK_H
