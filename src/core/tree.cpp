/*
 * Holds trees as nodes linked by index, reads and writes them as Newick text, and counts how often
 * the splits of a reference tree recur in other trees. ParseNewick numbers leaves in order of
 * appearance; LeafIndex::Number then rewrites those numbers to a common order, which must happen
 * before SplitCounter sees the tree, since a split is a bit set over leaf numbers. SplitCounter
 * gives the reference's splits ids once, then raises their counts through Count, or through
 * Matches followed by Add. SupportLabels turns the counts into one label per node, in the form
 * WriteNewick takes for internal labels.
 */
#include "core/tree.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace tclvimbrae {
namespace {

// Mixes the bits of a key into a hash (the splitmix64 finaliser).
std::uint64_t Mix(std::uint64_t z) noexcept {
  // Each shift-and-xor and each odd multiplication can be undone, so different keys never mix to
  // the same value; the high bits reach the low ones, which pick the table slot.
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// The nodes of tree below (and with) its root, children before parents.
void PostOrder(const Tree& tree, std::pmr::vector<std::int32_t>& order) {
  // An explicit stack replaces recursion, so a very deep tree can't exhaust the call stack.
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
    // Siblings come off the stack last to first, and the reversal puts them back in order: a root
    // 0 with children 1 and 2 is visited as 0, 2, 1 and ends as 1, 2, 0.
    for (std::int32_t c = tree.nodes[v].first_child; c >= 0; c = tree.nodes[c].next_sibling) {
      stack.push_back(c);
    }
  }
  for (std::size_t i = 0, j = order.size(); i + 1 < j; ++i, --j) {
    std::swap(order[i], order[j - 1]);
  }
}

void AppendLength(double length, std::pmr::string& out) {
  if (length == 0.0) length = 0.0;  // no "-0"
  // Fixed notation never uses an exponent, so 1e300 takes 301 digits and 1e-300 takes 300
  // decimals; the buffer has room for the longest double.
  char buffer[400];
  // With no precision given, to_chars writes the fewest digits that read back as the same double,
  // whatever the locale.
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, length,
                               std::chars_format::fixed);
  if (r.ec == std::errc()) {
    out.append(buffer, r.ptr);
  } else {
    out.append("0");
  }
}

bool IsBlank(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Ends an unquoted label or a length.
bool IsDelimiter(char c) noexcept {
  // strchr also matches the string's terminator, so a NUL byte counts as a delimiter too.
  return IsBlank(c) || std::strchr("()[]':;,", c) != nullptr;
}

}  // namespace

// The node starts unattached, and the root is left for the caller to set. Adding may move the
// whole vector, so nodes are kept by index and no reference to one may be held across this call.
std::int32_t Tree::Add(std::int32_t leaf) {
  Node node;
  node.leaf = leaf;
  nodes.push_back(node);
  if (leaf >= 0) ++leaves;
  return static_cast<std::int32_t>(nodes.size() - 1);
}

// Appends in constant time through last_child and keeps the children in the order attached. The
// child must not be attached already: it is not unlinked from an earlier parent or its siblings.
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

// The flag tells a length of zero from no length at all; WriteNewick writes only a length that is
// flagged.
void Tree::Attach(std::int32_t parent, std::int32_t child, double length) noexcept {
  Attach(parent, child);
  nodes[child].length = length;
  nodes[child].has_length = true;
}

bool NewickNeedsQuotes(std::string_view label) noexcept {
  // An empty label must become '' because ParseNewick refuses a leaf with nothing written for it.
  if (label.empty()) return true;
  for (const char c : label) {
    // The cast keeps bytes from 0x80 up, as in UTF-8 names, from being negative where char is
    // signed and so passing for control characters.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f || IsDelimiter(c)) return true;
  }
  return false;
}

void AppendNewickLabel(std::string_view label, std::pmr::string& out) {
  if (!NewickNeedsQuotes(label)) {
    out.append(label);
    return;
  }
  out.push_back('\'');
  for (const char c : label) {
    // A quote inside the label is doubled, so it's becomes 'it''s'; ParseNewick undoes this.
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
}

// Without names, leaves are written as their numbers. internal_labels is either empty or indexed
// by node number, not by leaf number.
void WriteNewick(const Tree& tree, std::span<const std::string_view> names,
                 std::span<const std::pmr::string> internal_labels,
                 std::pmr::string& out) {
  if (tree.root < 0) {
    out.push_back(';');
    return;
  }
  // A node is entered (its "(" or its name written) and, once its children
  // are written, left (")", its label and its length).
  struct Step {
    std::int32_t node;
    bool leave;
  };
  std::pmr::vector<Step> stack(out.get_allocator());
  stack.push_back({tree.root, false});
  while (!stack.empty()) {
    const Step step = stack.back();
    stack.pop_back();
    const Tree::Node& node = tree.nodes[step.node];
    if (!step.leave) {
      // The comma belongs to the later sibling, written as it is entered, so none follows the last
      // child.
      if (node.parent >= 0 && tree.nodes[node.parent].first_child != step.node) {
        out.push_back(',');
      }
      if (node.first_child >= 0) {
        out.push_back('(');
        // The leave step lies below the children on the stack, so it comes up only when their
        // whole subtrees are written.
        stack.push_back({step.node, true});
        // Children pushed last to first, so the first is written first.
        std::size_t mark = stack.size();
        for (std::int32_t c = node.first_child; c >= 0; c = tree.nodes[c].next_sibling) {
          stack.push_back({c, false});
        }
        for (std::size_t i = mark, j = stack.size(); i + 1 < j; ++i, --j) {
          std::swap(stack[i], stack[j - 1]);
        }
        // An internal node's length must wait for its ")", so nothing more is written on entering
        // it.
        continue;
      }
      if (node.leaf >= 0) {
        if (names.empty()) {
          char digits[24];
          const auto r = std::to_chars(digits, digits + sizeof digits, node.leaf);
          out.append(digits, r.ptr);
        } else {
          AppendNewickLabel(names[static_cast<std::size_t>(node.leaf)], out);
        }
      }
    } else {
      out.push_back(')');
      if (step.node != tree.root && !internal_labels.empty() &&
          !internal_labels[step.node].empty()) {
        AppendNewickLabel(internal_labels[step.node], out);
      }
    }
    // The root's length is never written, even where ParseNewick read one, as in (a,b):1;.
    if (node.parent >= 0 && node.has_length && (node.first_child < 0 || step.leave)) {
      out.push_back(':');
      AppendLength(node.length, out);
    }
  }
  out.push_back(';');
}

// The outer loop stands where a node must begin, the inner one just after a finished node. On
// failure, offset is a byte position in text, and tree and names keep what was read up to there.
NewickError ParseNewick(std::string_view text, Tree& tree,
                        std::pmr::vector<std::pmr::string>& names) {
  NewickError error{true, 0, std::pmr::string(names.get_allocator().resource())};
  auto fail = [&error](std::size_t at, const char* message) {
    error.ok = false;
    error.offset = at;
    error.message = message;
    return error;
  };
  tree.nodes.clear();
  tree.root = -1;
  tree.leaves = 0;
  names.clear();
  std::size_t i = 0;
  const std::size_t n = text.size();
  // Skips blanks and [comments]; false at an unclosed comment.
  auto skip = [&]() {
    for (;;) {
      while (i < n && IsBlank(text[i])) ++i;
      if (i < n && text[i] == '[') {
        // Comments don't nest: the first "]" closes one, whatever "[" came in between.
        const std::size_t close = text.find(']', i);
        if (close == std::string_view::npos) return false;
        i = close + 1;
        continue;
      }
      return true;
    }
  };
  // Reads a label (quoted or not) at i into *label (a doubled quote of a
  // quoted label still doubled). False at an unclosed quote.
  auto read_label = [&](std::string_view* label, bool* quoted) {
    *quoted = false;
    if (i < n && text[i] == '\'') {
      const std::size_t start = ++i;
      *quoted = true;
      for (;;) {
        if (i >= n) return false;
        if (text[i] == '\'') {
          if (i + 1 < n && text[i + 1] == '\'') {
            i += 2;
            continue;
          }
          break;
        }
        ++i;
      }
      *label = text.substr(start, i - start);
      ++i;
      return true;
    }
    const std::size_t start = i;
    while (i < n && !IsDelimiter(text[i])) ++i;
    *label = text.substr(start, i - start);
    return true;
  };
  std::int32_t current = -1;   // the node whose label and length come next
  std::int32_t open = -1;      // the innermost open node
  // A new child of the innermost open node (or the root): an internal node
  // if "(" follows, else a leaf.
  for (;;) {
    if (!skip()) return fail(i, "unclosed comment");
    if (i >= n) return fail(i, "the tree does not end in \";\"");
    // Kept because read_label moves i, while an error should point at the start of the label.
    const std::size_t at = i;
    if (text[i] == '(') {
      const std::int32_t v = tree.Add(-1);
      if (open >= 0) tree.Attach(open, v); else if (tree.root < 0) tree.root = v;
      open = v;
      ++i;
      continue;
    }
    // A leaf.
    std::string_view label;
    bool quoted = false;
    if (!read_label(&label, &quoted)) return fail(at, "unclosed quote");
    if (label.empty() && !quoted) {
      if (i < n && text[i] == ';' && tree.root < 0) return fail(at, "the tree has no leaves");
      return fail(at, "a leaf without a label");
    }
    // The leaf's number is the index its label is about to get in names, so it must be taken
    // before the label is added.
    const std::int32_t v = tree.Add(static_cast<std::int32_t>(names.size()));
    names.emplace_back(quoted ? std::string_view{} : label);
    if (quoted) {
      // Copies one quote of each doubled pair: in it''s the quote at 2 is copied, 3 is skipped,
      // and s at 4 comes next.
      for (std::size_t k = 0; k < label.size(); ++k) {
        names.back().push_back(label[k]);
        if (label[k] == '\'') ++k;
      }
    }
    if (open >= 0) tree.Attach(open, v); else tree.root = v;
    current = v;
    // After a node: its length, then "," (a sibling follows), ")" (the
    // open node closes, and its label and length follow) or ";".
    for (;;) {
      if (!skip()) return fail(i, "unclosed comment");
      if (i < n && text[i] == ':') {
        ++i;
        if (!skip()) return fail(i, "unclosed comment");
        const std::size_t start = i;
        while (i < n && !IsDelimiter(text[i])) ++i;
        double length = 0.0;
        const auto r = std::from_chars(text.data() + start, text.data() + i, length);
        // The number must fill the whole stretch, so 1.5x is refused, and isfinite refuses the inf
        // and nan that from_chars accepts.
        if (start == i || r.ec != std::errc() || r.ptr != text.data() + i ||
            !std::isfinite(length)) {
          return fail(start, "a branch length that is not a number");
        }
        tree.nodes[current].length = length;
        tree.nodes[current].has_length = true;
        if (!skip()) return fail(i, "unclosed comment");
      }
      if (i >= n) return fail(i, "the tree does not end in \";\"");
      const char c = text[i];
      if (c == ',') {
        if (open < 0) return fail(i, "\",\" outside parentheses");
        ++i;
        // Back to the outer loop, which now demands a node; (a,) therefore fails as a leaf without
        // a label.
        break;
      }
      if (c == ')') {
        if (open < 0) return fail(i, "unbalanced \")\"");
        ++i;
        // The closed node becomes current, so a length after the ")" is stored on it and not on
        // its last child.
        current = open;
        open = tree.nodes[open].parent;
        if (!skip()) return fail(i, "unclosed comment");
        // An internal node's label is checked for a closing quote, then dropped.
        std::string_view ignored;
        bool quoted_label = false;
        const std::size_t label_at = i;
        if (!read_label(&ignored, &quoted_label)) return fail(label_at, "unclosed quote");
        continue;
      }
      if (c == ';') {
        if (open >= 0) return fail(i, "\";\" before every \"(\" is closed");
        ++i;
        if (!skip()) return fail(i, "unclosed comment");
        if (i < n) return fail(i, "text after the tree's \";\"");
        // No two leaves with the same label.
        std::pmr::vector<std::size_t> order(names.size(), names.get_allocator().resource());
        // Indices are sorted rather than the names, whose positions the leaf numbers refer to;
        // equal labels end up side by side.
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::sort(order.begin(), order.end(), [&names](std::size_t a, std::size_t b) {
          return names[a] < names[b] || (names[a] == names[b] && a < b);
        });
        for (std::size_t k = 1; k < order.size(); ++k) {
          if (names[order[k]] == names[order[k - 1]]) {
            // The returned copy isn't needed here: fail has set error itself, and the label is
            // appended to its message.
            fail(0, "two leaves are labelled ");
            error.message.append(names[order[k]]);
            return error;
          }
        }
        return error;
      }
      return fail(i, "unexpected character");
    }
  }
}

LeafIndex::LeafIndex(std::span<const std::pmr::string> names, std::pmr::memory_resource* mr)
    : sorted_(mr), size_(names.size()) {
  sorted_.reserve(names.size());
  for (std::size_t k = 0; k < names.size(); ++k) sorted_.emplace_back(names[k], k);
  std::sort(sorted_.begin(), sorted_.end());
}

// Changes each leaf from its index in names to the index of the same label in the list the
// LeafIndex was built from: for A, B, C there and (C,A,B); here, 0, 1, 2 become 2, 0, 1. Call it
// once per parsed tree, since the new numbers no longer index names; on kUnknown, earlier leaves
// are already changed.
LeafMatch LeafIndex::Number(Tree& tree, std::span<const std::pmr::string> names) const {
  std::pmr::vector<bool> seen(size_, false, sorted_.get_allocator());
  for (Tree::Node& node : tree.nodes) {
    if (node.leaf < 0) continue;
    const std::string_view name = names[static_cast<std::size_t>(node.leaf)];
    const auto it = std::lower_bound(
        sorted_.begin(), sorted_.end(), name,
        [](const std::pair<std::string_view, std::size_t>& e, std::string_view key) {
          return e.first < key;
        });
    if (it == sorted_.end() || it->first != name) return {LeafMatch::kUnknown, name};
    node.leaf = static_cast<std::int32_t>(it->second);
    seen[it->second] = true;
  }
  // Walks in label order, so the missing label reported is the first alphabetically.
  for (const auto& entry : sorted_) {
    if (!seen[entry.second]) return {LeafMatch::kMissing, entry.first};
  }
  return {LeafMatch::kOk, {}};
}

// Gives each distinct split of the reference an id, counted from 0, which indexes counts_, stamp_
// and, in steps of words_, ref_bits_. The division rounds up: 65 leaves take 2 words.
SplitCounter::SplitCounter(const Tree& reference, std::pmr::memory_resource* mr)
    : leaves_(reference.leaves),
      words_((reference.leaves + 63) / 64),
      ref_bits_(mr),
      node_split_(reference.nodes.size(), -1, mr),
      table_(mr),
      counts_(mr),
      stamp_(mr),
      work_bits_(mr),
      work_sizes_(mr) {
  Splits(reference, work_bits_, work_sizes_);
  // A power of two lets a mask wrap the slot number, and at least twice as many slots as nodes
  // leaves empty ones, without which a probe for an absent split would never end. With 11 nodes,
  // 16 is below 22, so 32 slots are taken.
  std::size_t slots = 16;
  while (slots < 2 * reference.nodes.size()) slots *= 2;
  table_.assign(slots, -1);
  for (std::size_t v = 0; v < reference.nodes.size(); ++v) {
    const std::size_t size = work_sizes_[v];
    // A split with fewer than two leaves on one side is in every tree on these leaves and says
    // nothing, so its node keeps -1.
    if (size < 2 || leaves_ - size < 2 || static_cast<std::int32_t>(v) == reference.root ||
        reference.nodes[v].leaf >= 0) {
      continue;
    }
    const std::uint64_t* split = work_bits_.data() + v * words_;
    // The two branches of a two-child root are one split; the second finds the first's id, and
    // both nodes then share one count.
    std::int64_t id = Find(split);
    if (id < 0) {
      id = static_cast<std::int64_t>(counts_.size());
      ref_bits_.insert(ref_bits_.end(), split, split + words_);
      counts_.push_back(0);
      // Count stamps trees from 0, so -1 means not yet seen in any tree.
      stamp_.push_back(-1);
      // Hash and probe order must stay the same as in Find, or stored splits would not be found.
      std::uint64_t h = 0;
      for (std::size_t w = 0; w < words_; ++w) h = Mix(h ^ split[w]);
      std::size_t slot = h & (table_.size() - 1);
      while (table_[slot] >= 0) slot = (slot + 1) & (table_.size() - 1);
      table_[slot] = id;
    }
    node_split_[v] = id;
  }
}

std::int64_t SplitCounter::Find(const std::uint64_t* split) const noexcept {
  std::uint64_t h = 0;
  for (std::size_t w = 0; w < words_; ++w) h = Mix(h ^ split[w]);
  for (std::size_t slot = h & (table_.size() - 1);; slot = (slot + 1) & (table_.size() - 1)) {
    const std::int64_t id = table_[slot];
    if (id < 0) return -1;
    // Different splits can meet in one slot, so the words themselves are compared before an id is
    // accepted.
    if (std::memcmp(ref_bits_.data() + static_cast<std::size_t>(id) * words_, split,
                    words_ * sizeof(std::uint64_t)) == 0) {
      return id;
    }
  }
}

// Fills, for each node, words_ words of leaf bits and the number of bits set. Leaf numbers must be
// below leaves_, or they would fall outside the node's words.
void SplitCounter::Splits(const Tree& tree, std::pmr::vector<std::uint64_t>& bits,
                          std::pmr::vector<std::size_t>& sizes) const {
  std::pmr::vector<std::int32_t> order(bits.get_allocator());
  PostOrder(tree, order);
  bits.assign(tree.nodes.size() * words_, 0);
  sizes.assign(tree.nodes.size(), 0);
  for (const std::int32_t v : order) {
    const Tree::Node& node = tree.nodes[v];
    std::uint64_t* mine = bits.data() + static_cast<std::size_t>(v) * words_;
    if (node.leaf >= 0) {
      // Leaf 70, for example, is bit 6 of word 1.
      mine[node.leaf / 64] |= std::uint64_t{1} << (node.leaf % 64);
      sizes[v] = 1;
    }
    for (std::int32_t c = node.first_child; c >= 0; c = tree.nodes[c].next_sibling) {
      const std::uint64_t* child = bits.data() + static_cast<std::size_t>(c) * words_;
      for (std::size_t w = 0; w < words_; ++w) mine[w] |= child[w];
      sizes[v] += sizes[c];
    }
  }
  // Each node's side of its split without leaf 0 (so that the two sides of
  // one split compare equal).
  const std::size_t tail = leaves_ % 64;
  for (std::size_t v = 0; v < tree.nodes.size(); ++v) {
    std::uint64_t* mine = bits.data() + v * words_;
    if (words_ == 0 || (mine[0] & 1) == 0) continue;
    // With 5 leaves, the side {0, 1} becomes {2, 3, 4} and its size 5 - 2 = 3.
    for (std::size_t w = 0; w < words_; ++w) mine[w] = ~mine[w];
    // Inverting also sets the bits past the last leaf; left there, they would make equal sides
    // hash and compare as different.
    if (tail != 0) mine[words_ - 1] &= (std::uint64_t{1} << tail) - 1;
    sizes[v] = leaves_ - sizes[v];
  }
}

void SplitCounter::Count(const Tree& tree) {
  const auto stamp = static_cast<std::int64_t>(trees_);
  // Raised before the early return, so a tree is counted even when the reference has no split to
  // look for.
  ++trees_;
  if (counts_.empty()) return;
  Splits(tree, work_bits_, work_sizes_);
  for (std::size_t v = 0; v < tree.nodes.size(); ++v) {
    const std::size_t size = work_sizes_[v];
    if (tree.nodes[v].leaf >= 0 || size < 2 || leaves_ - size < 2) continue;
    const std::int64_t id = Find(work_bits_.data() + v * words_);
    // The stamp lets a split count once per tree, though two nodes may carry it, and spares
    // clearing marks between trees.
    if (id < 0 || stamp_[id] == stamp) continue;
    stamp_[id] = stamp;
    ++counts_[id];
  }
}

// Finds what Count would count but leaves the counter unchanged: the working memory is the
// caller's, and the ids are for a later Add.
void SplitCounter::Matches(const Tree& tree, Scratch& scratch,
                           std::pmr::vector<std::uint32_t>& ids) const {
  ids.clear();
  if (counts_.empty()) return;
  Splits(tree, scratch.bits, scratch.sizes);
  for (std::size_t v = 0; v < tree.nodes.size(); ++v) {
    const std::size_t size = scratch.sizes[v];
    if (tree.nodes[v].leaf >= 0 || size < 2 || leaves_ - size < 2) continue;
    const std::int64_t id = Find(scratch.bits.data() + v * words_);
    if (id >= 0) ids.push_back(static_cast<std::uint32_t>(id));
  }
  // (The two branches at a root of two children are one split.)
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// Counts one tree, even with no ids. The ids must not repeat, as Matches ensures, since each one
// raises its count.
void SplitCounter::Add(std::span<const std::uint32_t> ids) noexcept {
  ++trees_;
  for (const std::uint32_t id : ids) ++counts_[id];
}

// Node v must have a split, that is, Support(v) must not be -1. Leaves come out in increasing
// number.
void SplitCounter::SmallerSide(std::int32_t v, std::pmr::vector<std::size_t>& leaves) const {
  leaves.clear();
  const std::size_t id = static_cast<std::size_t>(node_split_[v]);
  const std::uint64_t* split = ref_bits_.data() + id * words_;
  std::size_t size = 0;
  for (std::size_t w = 0; w < words_; ++w) size += static_cast<std::size_t>(std::popcount(split[w]));
  // The stored side is the one without leaf 0, and it is kept when both are equal. With 6 leaves
  // and {1, 2, 3, 4} stored, 8 exceeds 6, so {0, 5} is given.
  const bool other = 2 * size > leaves_;
  for (std::size_t k = 0; k < leaves_; ++k) {
    const bool in = (split[k / 64] >> (k % 64)) & 1;
    if (in != other) leaves.push_back(k);
  }
}

std::int64_t SplitCounter::Support(std::int32_t v) const noexcept {
  const std::int64_t id = node_split_[v];
  // -1 marks a node with no split of its own to count, such as a leaf or the root, as distinct
  // from a split found in no tree, which gives 0.
  return id < 0 ? -1 : counts_[id];
}

void SupportLabels(const Tree& reference, const SplitCounter& counter, bool counts,
                   std::pmr::vector<std::pmr::string>& labels) {
  const auto count = static_cast<long long>(counter.trees());
  labels.assign(reference.nodes.size(), std::pmr::string(labels.get_allocator()));
  for (std::size_t v = 0; v < reference.nodes.size(); ++v) {
    const std::int64_t c = counter.Support(static_cast<std::int32_t>(v));
    // The label stays empty, and WriteNewick writes nothing for it.
    if (c < 0) continue;
    char label[32];
    if (counts) {
      std::snprintf(label, sizeof label, "%lld", static_cast<long long>(c));
    } else if (count == 0 || (100 * c) % count == 0) {
      // A whole percentage is written without a decimal: 37 of 50 trees gives 74. With no trees
      // counted the label is 0, and the test for zero comes first so that nothing is divided by
      // it.
      std::snprintf(label, sizeof label, "%lld",
                    count == 0 ? 0LL : static_cast<long long>(100 * c / count));
    } else {
      // Other shares are rounded to one decimal: 1 of 3 trees gives 33.3.
      std::snprintf(label, sizeof label, "%.1f",
                    100.0 * static_cast<double>(c) / static_cast<double>(count));
    }
    labels[v] = label;
  }
}

}  // namespace tclvimbrae
