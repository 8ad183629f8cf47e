// Trees: a rooted tree of leaves and internal nodes with branch lengths, as
// neighbour joining builds it and Newick text reads into it (newick.h), and
// the order in which its nodes are visited children first.
#ifndef TCLVIMBRAE_TREE_H
#define TCLVIMBRAE_TREE_H

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <vector>

namespace tclvimbrae {

// A tree over leaves 0..leaves-1. An unrooted tree is held rooted at one of
// its internal nodes (the root then has three or more children).
struct Tree {
  struct Node {
    std::int32_t parent = -1;
    std::int32_t first_child = -1;
    std::int32_t last_child = -1;
    std::int32_t next_sibling = -1;
    std::int32_t leaf = -1;  // the leaf's index, -1 for an internal node
    double length = 0.0;     // of the branch to the parent
    bool has_length = false;
  };

  explicit Tree(std::pmr::memory_resource* mr) : nodes(mr) {}

  // Adds a node (a leaf when leaf >= 0) and returns its index.
  std::int32_t Add(std::int32_t leaf);
  // Makes child the last child of parent, with a branch of length `length`.
  void Attach(std::int32_t parent, std::int32_t child, double length) noexcept;
  void Attach(std::int32_t parent, std::int32_t child) noexcept;
  // Empties the tree: no node, no root, no leaf.
  void Clear() noexcept;

  std::pmr::vector<Node> nodes;
  std::int32_t root = -1;
  std::size_t leaves = 0;
};

// Sets order to the nodes of tree below (and with) its root, every child
// before its parent; empty for a tree without a root. Its storage comes
// from order's allocator.
void PostOrder(const Tree& tree, std::pmr::vector<std::int32_t>& order);

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_TREE_H
