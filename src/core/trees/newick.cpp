// Newick text: a tree written with its names, labels (quoted where they need
// it) and branch lengths, and one tree parsed back.
#include "core/trees/newick.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

namespace tclvimbrae {
namespace {

void AppendLength(double length, std::pmr::string& out) {
  if (length == 0.0) length = 0.0;  // no "-0"
  char buffer[400];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, length, std::chars_format::fixed);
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
bool IsDelimiter(char c) noexcept { return IsBlank(c) || std::strchr("()[]':;,", c) != nullptr; }

// One step of the writing: a node is entered (its "(" or its name written)
// and, once its children are written, left (")", its label and its length).
struct WriteStep {
  std::int32_t node;
  bool leave;
};

// Appends the leaf's name, or its index when there are no names.
void AppendLeafName(std::int32_t leaf, std::span<const std::string_view> names,
                    std::pmr::string& out) {
  if (names.empty()) {
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, leaf);
    out.append(digits, r.ptr);
  } else {
    AppendNewickLabel(names[static_cast<std::size_t>(leaf)], out);
  }
}

// Enters the node of step: a "," before every child but the first, then
// "(" with the node's leaving and its children pushed onto stack (the first
// child on top), or a leaf's name.
void Enter(const Tree& tree, WriteStep step, std::span<const std::string_view> names,
           std::pmr::vector<WriteStep>& stack, std::pmr::string& out) {
  const Tree::Node& node = tree.nodes[step.node];
  if (node.parent >= 0 && tree.nodes[node.parent].first_child != step.node) {
    out.push_back(',');
  }
  if (node.first_child >= 0) {
    out.push_back('(');
    stack.push_back({step.node, true});
    // Children pushed last to first, so the first is written first.
    std::size_t mark = stack.size();
    for (std::int32_t c = node.first_child; c >= 0; c = tree.nodes[c].next_sibling) {
      stack.push_back({c, false});
    }
    for (std::size_t i = mark, j = stack.size(); i + 1 < j; ++i, --j) {
      std::swap(stack[i], stack[j - 1]);
    }
    return;
  }
  if (node.leaf >= 0) AppendLeafName(node.leaf, names, out);
}

// Reads one Newick tree into a Tree and its leaf names, left to right in
// one pass. A node is read as a child of the innermost node still open (or
// as the root); after it come its length and then "," (a sibling follows),
// ")" (the open node closes; its label and length follow) or ";".
class NewickReader {
 public:
  NewickReader(std::string_view text, Tree& tree, std::pmr::vector<std::pmr::string>& names)
      : text_(text),
        tree_(tree),
        names_(names),
        error_{true, 0, std::pmr::string(names.get_allocator().resource())} {}

  // The whole reading: the error, or ok with the tree and names filled in.
  NewickError Read() {
    tree_.Clear();
    names_.clear();
    while (ReadNode()) {
    }
    return std::move(error_);
  }

 private:
  // Records the error (the first one ends the reading) and returns false.
  bool Fail(std::size_t at, const char* message) {
    error_.ok = false;
    error_.offset = at;
    error_.message = message;
    return false;
  }

  // Skips blanks and [comments]; false (and the error) at an unclosed one.
  bool Skip() {
    for (;;) {
      while (i_ < text_.size() && IsBlank(text_[i_])) ++i_;
      if (i_ >= text_.size() || text_[i_] != '[') return true;
      const std::size_t close = text_.find(']', i_);
      if (close == std::string_view::npos) return Fail(i_, "unclosed comment");
      i_ = close + 1;
    }
  }

  // Reads a label (quoted or not) at the current byte into *label, a
  // quoted label's doubled quotes still doubled. False at an unclosed quote.
  bool ReadLabel(std::string_view* label, bool* quoted) noexcept {
    *quoted = false;
    const std::size_t n = text_.size();
    if (i_ < n && text_[i_] == '\'') {
      const std::size_t start = ++i_;
      *quoted = true;
      for (;;) {
        if (i_ >= n) return false;
        if (text_[i_] == '\'') {
          if (i_ + 1 < n && text_[i_ + 1] == '\'') {
            i_ += 2;
            continue;
          }
          break;
        }
        ++i_;
      }
      *label = text_.substr(start, i_ - start);
      ++i_;
      return true;
    }
    const std::size_t start = i_;
    while (i_ < n && !IsDelimiter(text_[i_])) ++i_;
    *label = text_.substr(start, i_ - start);
    return true;
  }

  // Makes v a child of the open node, or the root where none is open.
  void Place(std::int32_t v) noexcept {
    if (open_ >= 0) {
      tree_.Attach(open_, v);
    } else if (tree_.root < 0) {
      tree_.root = v;
    }
  }

  // Reads the next node: a "(" that opens an internal node, or a leaf and
  // what follows it. Returns whether another node follows; false once the
  // reading is over (the tree ended, or the error is set).
  bool ReadNode() {
    if (!Skip()) return false;
    if (i_ >= text_.size()) return Fail(i_, "the tree does not end in \";\"");
    if (text_[i_] == '(') {
      const std::int32_t v = tree_.Add(-1);
      Place(v);
      open_ = v;
      ++i_;
      return true;
    }
    return ReadLeaf() && AfterNode();
  }

  // Reads a leaf's label into a new leaf, the node whose length comes next.
  bool ReadLeaf() {
    const std::size_t at = i_;
    std::string_view label;
    bool quoted = false;
    if (!ReadLabel(&label, &quoted)) return Fail(at, "unclosed quote");
    if (label.empty() && !quoted) {
      if (i_ < text_.size() && text_[i_] == ';' && tree_.root < 0) {
        return Fail(at, "the tree has no leaves");
      }
      return Fail(at, "a leaf without a label");
    }
    const std::int32_t v = tree_.Add(static_cast<std::int32_t>(names_.size()));
    names_.emplace_back(quoted ? std::string_view{} : label);
    if (quoted) {
      for (std::size_t k = 0; k < label.size(); ++k) {
        names_.back().push_back(label[k]);
        if (label[k] == '\'') ++k;
      }
    }
    Place(v);
    current_ = v;
    return true;
  }

  // After a node: its length, then what comes next. Returns whether
  // another node follows (after ","); false once the reading is over.
  bool AfterNode() {
    for (;;) {
      if (!ReadLength()) return false;
      if (i_ >= text_.size()) return Fail(i_, "the tree does not end in \";\"");
      switch (text_[i_]) {
        case ',':
          if (open_ < 0) return Fail(i_, "\",\" outside parentheses");
          ++i_;
          return true;
        case ')':
          if (!Close()) return false;
          continue;
        case ';':
          End();
          return false;
        default:
          return Fail(i_, "unexpected character");
      }
    }
  }

  // Reads ":" and a length for the current node, if they come next (and
  // the blanks and comments around them).
  bool ReadLength() {
    if (!Skip()) return false;
    if (i_ >= text_.size() || text_[i_] != ':') return true;
    ++i_;
    if (!Skip()) return false;
    const std::size_t start = i_;
    while (i_ < text_.size() && !IsDelimiter(text_[i_])) ++i_;
    double length = 0.0;
    const char* const end = text_.data() + i_;
    const auto r = std::from_chars(text_.data() + start, end, length);
    if (start == i_ || r.ec != std::errc() || r.ptr != end || !std::isfinite(length)) {
      return Fail(start, "a branch length that is not a number");
    }
    tree_.nodes[current_].length = length;
    tree_.nodes[current_].has_length = true;
    return Skip();
  }

  // At ")": the open node closes and becomes the current node; its label,
  // if any, is read and skipped.
  bool Close() {
    if (open_ < 0) return Fail(i_, "unbalanced \")\"");
    ++i_;
    current_ = open_;
    open_ = tree_.nodes[open_].parent;
    if (!Skip()) return false;
    std::string_view ignored;
    bool quoted = false;
    const std::size_t at = i_;
    if (!ReadLabel(&ignored, &quoted)) return Fail(at, "unclosed quote");
    return true;
  }

  // At ";": the tree must be closed, nothing but blanks and comments may
  // follow, and no two leaves may have the same label.
  void End() {
    if (open_ >= 0) {
      Fail(i_, "\";\" before every \"(\" is closed");
      return;
    }
    ++i_;
    if (!Skip()) return;
    if (i_ < text_.size()) {
      Fail(i_, "text after the tree's \";\"");
      return;
    }
    CheckLabelsDiffer();
  }

  // The error for the first label (in sorted order) that two leaves share.
  void CheckLabelsDiffer() {
    std::pmr::vector<std::size_t> order(names_.size(), names_.get_allocator().resource());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
      return names_[a] < names_[b] || (names_[a] == names_[b] && a < b);
    });
    for (std::size_t k = 1; k < order.size(); ++k) {
      if (names_[order[k]] == names_[order[k - 1]]) {
        Fail(0, "two leaves are labelled ");
        error_.message.append(names_[order[k]]);
        return;
      }
    }
  }

  std::string_view text_;
  Tree& tree_;
  std::pmr::vector<std::pmr::string>& names_;
  NewickError error_;
  std::size_t i_ = 0;          // the next byte to read
  std::int32_t current_ = -1;  // the node whose label and length come next
  std::int32_t open_ = -1;     // the innermost open node
};

}  // namespace

bool NewickNeedsQuotes(std::string_view label) noexcept {
  if (label.empty()) return true;
  for (const char c : label) {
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
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
}

void WriteNewick(const Tree& tree, std::span<const std::string_view> names,
                 std::span<const std::pmr::string> internal_labels, std::pmr::string& out) {
  if (tree.root < 0) {
    out.push_back(';');
    return;
  }
  std::pmr::vector<WriteStep> stack(out.get_allocator());
  stack.push_back({tree.root, false});
  while (!stack.empty()) {
    const WriteStep step = stack.back();
    stack.pop_back();
    const Tree::Node& node = tree.nodes[step.node];
    if (!step.leave) {
      Enter(tree, step, names, stack, out);
      if (node.first_child >= 0) continue;
    } else {
      out.push_back(')');
      if (step.node != tree.root && !internal_labels.empty() &&
          !internal_labels[step.node].empty()) {
        AppendNewickLabel(internal_labels[step.node], out);
      }
    }
    if (node.parent >= 0 && node.has_length) {
      out.push_back(':');
      AppendLength(node.length, out);
    }
  }
  out.push_back(';');
}

NewickError ParseNewick(std::string_view text, Tree& tree,
                        std::pmr::vector<std::pmr::string>& names) {
  return NewickReader(text, tree, names).Read();
}

}  // namespace tclvimbrae
