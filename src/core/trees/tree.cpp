// Building a tree node by node (Add, Attach), and its nodes visited children
// first (PostOrder).
#include "core/trees/tree.h"

#include <utility>

namespace tclvimbrae {

std::int32_t Tree::Add(std::int32_t leaf) {
  Node node;
  node.leaf = leaf;
  nodes.push_back(node);
  if (leaf >= 0) ++leaves;
  return static_cast<std::int32_t>(nodes.size() - 1);
}

void Tree::Attach(std::int32_t parent, std::int32_t child) noexcept {
  Node& c = nodes[child];
  c.parent = parent;
  Node& p = nodes[parent];
  if (p.last_child < 0) {
    p.first_child = child;
  } else {
    nodes[p.last_child].next_sibling = child;
  }
  p.last_child = child;
}

void Tree::Attach(std::int32_t parent, std::int32_t child, double length) noexcept {
  Attach(parent, child);
  nodes[child].length = length;
  nodes[child].has_length = true;
}

void Tree::Clear() noexcept {
  nodes.clear();
  root = -1;
  leaves = 0;
}

void PostOrder(const Tree& tree, std::pmr::vector<std::int32_t>& order) {
  order.clear();
  if (tree.root < 0) return;
  order.reserve(tree.nodes.size());
  // Parents first (a preorder), then reversed: every child then comes
  // before its parent.
  std::pmr::vector<std::int32_t> stack(order.get_allocator());
  stack.push_back(tree.root);
  while (!stack.empty()) {
    const std::int32_t v = stack.back();
    stack.pop_back();
    order.push_back(v);
    for (std::int32_t c = tree.nodes[v].first_child; c >= 0; c = tree.nodes[c].next_sibling) {
      stack.push_back(c);
    }
  }
  for (std::size_t i = 0, j = order.size(); i + 1 < j; ++i, --j) {
    std::swap(order[i], order[j - 1]);
  }
}

}  // namespace tclvimbrae
