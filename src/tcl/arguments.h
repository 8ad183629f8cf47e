// The argument layer that every command shares: the alignment argument
// read into views of its elements (held for the call), and the limits
// checked before any work.
#ifndef TCLVIMBRAE_TCL_ARGUMENTS_H
#define TCLVIMBRAE_TCL_ARGUMENTS_H

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string_view>
#include <vector>

#include "core/counting/counting.h"
#include "core/counting/text_bytes.h"
#include "tcl/releases.h"

namespace tclvimbrae {

using RowViews = std::pmr::vector<std::string_view>;

// Holds a reference to each of a list's elements for the call, so that the
// strings read from them stay alive whatever an asynchronous handler run
// during the call does to the list (even to its element array).
class HeldElements {
 public:
  explicit HeldElements(std::pmr::memory_resource* mr) : objs_(mr) {}
  HeldElements(const HeldElements&) = delete;
  HeldElements& operator=(const HeldElements&) = delete;
  ~HeldElements() {
    for (Tcl_Obj* obj : objs_) Tcl_DecrRefCount(obj);
  }
  void Hold(Tcl_Size count, Tcl_Obj* const* elems) {
    objs_.assign(elems, elems + count);
    for (Tcl_Obj* obj : objs_) Tcl_IncrRefCount(obj);
  }

 private:
  std::pmr::vector<Tcl_Obj*> objs_;
};

// The alignment argument as read: the strings and the view over them.
struct Alignment {
  explicit Alignment(std::pmr::memory_resource* mr) : strings(mr), rows(mr), held(mr) {}
  RowViews strings;
  // The rows made from the columns of a column list of few sequences
  // (kFewSequences), which the strings then view.
  std::pmr::vector<char> rows;
  AlignmentView view;
  HeldElements held;
};

// Refuses, before any work, a result of n x n cells that no Tcl list can
// hold (Tcl would panic, and take the host down, trying to build it): the
// LIMIT error naming n `what` ("sequences").
int CheckResultSize(Tcl_Interp* interp, std::size_t n, const char* what) noexcept;

// Refuses, before any work, an alignment of more positions than the core's
// 32-bit counts can take (only Tcl 9's strings and lists can be that
// long). `what` says what the positions are: "columns", "bytes per
// sequence".
int CheckPositions(Tcl_Interp* interp, std::size_t positions, const char* what) noexcept;

// The shape of an alignment argument, read before any of its elements
// but element 0: the list's elements, the sequences and the positions.
struct ListShape {
  Tcl_Size count = 0;
  Tcl_Obj** elems = nullptr;
  std::size_t sequences = 0;
  std::size_t positions = 0;
};

// What result the alignment is read for: n x n cells, which a Tcl list
// must be able to hold (CheckResultSize), or something per sequence, or
// per pair found (the neighbour commands), which is checked as it is built.
enum class Result { kSquare, kPerSequence };

// Reads `list` as far as its shape, as ReadAlignment does (the list
// parser's and the LIMIT errors); an empty list has no sequence and no
// position.
int ReadShape(Tcl_Interp* interp, Tcl_Obj* list, Layout layout, ListShape& out,
              Result result = Result::kSquare);

// The columns of a column list of few sequences (1 to kFewSequences, the
// shape's), packed as they are handed out: each column's string read then,
// once, and insisted to be as long as column 0 (a column that is not fails
// the source, with ReadAlignment's LENGTH error in interp). Nothing of the
// list is viewed after it is handed out; the list itself is held, and its
// elements asked for again at each batch (an asynchronous handler, run
// between batches as the counting asks whether to go on, may have given
// the list another element array).
class ColumnObjects final : public PackedColumns {
 public:
  ColumnObjects(Tcl_Interp* interp, Tcl_Obj* list, const ListShape& shape) noexcept;
  ~ColumnObjects();
  ColumnObjects(const ColumnObjects&) = delete;
  ColumnObjects& operator=(const ColumnObjects&) = delete;
  std::size_t Next(std::span<std::uint64_t> out) override;
  bool failed() const noexcept override { return failed_; }

 private:
  template <std::size_t N>
  std::size_t Pack(Tcl_Obj* const* elems, std::span<std::uint64_t> out);

  Tcl_Interp* interp_;
  Tcl_Obj* list_;
  Tcl_Size count_;
  std::size_t n_;
  Tcl_Size next_ = 0;
  bool failed_ = false;
};

// Reads `list` as the alignment: a list of aligned sequences (kRows) or of
// alignment columns (kColumns), every element as long as element 0, and
// (for a kSquare result) a result of n x n cells that a Tcl list can hold. An empty list gives a
// view of no sequence and no column. TCL_ERROR leaves the message (the
// list parser's, LIMIT or LENGTH) in interp.
int ReadAlignment(Tcl_Interp* interp, Tcl_Obj* list, Layout layout, Alignment& out,
                  Result result = Result::kSquare);

// The engine's byte for every byte of `strings` under `rules` (the
// alignment text's own gaps and case, text_bytes.h) into out; or the
// ALPHABET error and TCL_ERROR when no byte is left to stand for the
// residue ".".
int EngineTable(Tcl_Interp* interp, const TextRules& rules,
                std::span<const std::string_view> strings, ByteTable& out);

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_TCL_ARGUMENTS_H
