// The Tcl face of the tree commands: the distance list and names into the
// core's neighbour joining, Newick text into trees and split supports, and
// Newick text back as the result.
//
//   ::tclvimbrae::nj matrix ?names?
//   ::tclvimbrae::supports ?-counts? ?-splits? ?--? reference replicates
//
// As in the other commands, nothing the core throws crosses into Tcl:
// std::bad_alloc becomes the MEMORY error, and the result is made only once
// all work is done.

#include "tcl/tree_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory_resource>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/rng.h"
#include "core/trees/neighbour_joining.h"
#include "core/trees/newick.h"
#include "core/trees/splits.h"
#include "core/trees/tree.h"
#include "tcl/arguments.h"
#include "tcl/errors.h"
#include "tcl/memory.h"
#include "tcl/numbers.h"
#include "tcl/options.h"
#include "tcl/releases.h"
#include "tcl/tree_results.h"

namespace tclvimbrae {
namespace {

int TreeFail(Tcl_Interp* interp, const char* message, const char* kind,
             const char* detail = nullptr) noexcept {
  return Fail(interp, message, kind, detail);
}

template <typename Body>
int TreeGuarded(Tcl_Interp* interp, Body&& body) noexcept {
  return Guarded(interp, "not enough memory for a tree of this size", std::forward<Body>(body));
}

// A double as Tcl would show it, for messages.
std::string Shown(double x) {
  char buffer[TCL_DOUBLE_SPACE];
  Tcl_PrintDouble(nullptr, x, buffer);
  return buffer;
}

// The message of each fault of a distance matrix: its detail word and its
// format, which takes the cell's row, column and value and, for some
// faults, more (`more`).
struct MatrixMessage {
  MatrixProblem::Kind kind;
  const char* detail;
  enum More { kNothing, kMirrorCell, kSumCount } more;
  const char* format;
};

constexpr MatrixMessage kMatrixMessages[] = {
    {MatrixProblem::kNotFinite, "NUMBER", MatrixMessage::kNothing,
     "cell (%zu, %zu) of the distance matrix is %s, not a finite distance"},
    {MatrixProblem::kNegative, "NEGATIVE", MatrixMessage::kNothing,
     "cell (%zu, %zu) of the distance matrix is negative: %s"},
    {MatrixProblem::kDiagonal, "DIAGONAL", MatrixMessage::kNothing,
     "diagonal cell (%zu, %zu) of the distance matrix is %s, not 0"},
    // More: the mirror cell's column, row and value.
    {MatrixProblem::kAsymmetric, "SYMMETRY", MatrixMessage::kMirrorCell,
     "the distance matrix is not symmetric: cell (%zu, %zu) is %s, cell (%zu, %zu) is %s"},
    // More: how many distances a sum may add up.
    {MatrixProblem::kTooLarge, "NUMBER", MatrixMessage::kSumCount,
     "cell (%zu, %zu) of the distance matrix is too large: %s (sums of %zu such distances "
     "overflow)"},
};

// Sets the MATRIX error for problem p of an n x n matrix (TCL_OK for no
// problem).
int MatrixError(Tcl_Interp* interp, const MatrixProblem& p, std::size_t n) {
  const MatrixMessage* m =
      std::find_if(std::begin(kMatrixMessages), std::end(kMatrixMessages),
                   [&p](const MatrixMessage& entry) { return entry.kind == p.kind; });
  if (m == std::end(kMatrixMessages)) return TCL_OK;
  const std::string x = Shown(p.value);
  char message[400];
  switch (m->more) {
    case MatrixMessage::kNothing:
      std::snprintf(message, sizeof message, m->format, p.row, p.column, x.c_str());
      break;
    case MatrixMessage::kMirrorCell:
      std::snprintf(message, sizeof message, m->format, p.row, p.column, x.c_str(), p.column, p.row,
                    Shown(p.mirrored).c_str());
      break;
    case MatrixMessage::kSumCount:
      std::snprintf(message, sizeof message, m->format, p.row, p.column, x.c_str(), 4 * n);
      break;
  }
  return TreeFail(interp, message, "MATRIX", m->detail);
}

// The elements of the matrix argument and its side n; or the error when
// they are not n x n for any n.
int ReadShape(Tcl_Interp* interp, Tcl_Obj* matrix, Tcl_Obj**& elems, std::size_t& n) {
  Tcl_Size count = 0;
  if (Tcl_ListObjGetElements(interp, matrix, &count, &elems) != TCL_OK) return TCL_ERROR;
  const auto cells = static_cast<std::size_t>(count);
  n = static_cast<std::size_t>(std::sqrt(static_cast<double>(cells)));
  while (n * n > cells) --n;
  while ((n + 1) * (n + 1) <= cells) ++n;
  if (n * n == cells) return TCL_OK;
  return Fail(interp,
              Message("the distance matrix has %zu elements, which is not N x N for any N", cells),
              "MATRIX", "SHAPE");
}

// Reads the n x n cells into upper (their strict upper triangle), checking
// them: a cell that is no number is reported first, wherever it is; then
// the first problem of the matrix (DistanceReader).
int ReadDistances(Tcl_Interp* interp, Tcl_Obj* const* elems, std::size_t n,
                  std::span<double> upper) {
  DistanceReader reader(n, upper);
  for (std::size_t k = 0; k < n * n; ++k) {
    double x = 0.0;
    if (ReadDouble(elems[k], &x) != TCL_OK) {
      const char* text = Tcl_GetString(elems[k]);
      char message[400];
      std::snprintf(message, sizeof message,
                    "cell (%zu, %zu) of the distance matrix is not a number: \"%.60s%s\"", k / n,
                    k % n, text, std::strlen(text) > 60 ? "..." : "");
      return TreeFail(interp, message, "MATRIX", "NUMBER");
    }
    reader.Take(x);
  }
  const MatrixProblem problem = reader.Finish();
  return problem.kind == MatrixProblem::kNone ? TCL_OK : MatrixError(interp, problem, n);
}

}  // namespace

// ::tclvimbrae::nj matrix ?names?
int NjCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  TclMemoryResource mr;
  return TreeGuarded(interp, [&] {
    if (objc != 2 && objc != 3) {
      Tcl_WrongNumArgs(interp, 1, objv, "matrix ?names?");
      return TCL_ERROR;
    }
    Tcl_Obj** elems = nullptr;
    std::size_t n = 0;
    if (ReadShape(interp, objv[1], elems, n) != TCL_OK) return TCL_ERROR;
    HeldElements held(&mr);
    std::pmr::vector<std::string_view> names(&mr);
    if (objc == 3 && ReadNames(interp, objv[2], n, LeavesOf::kMatrixRows, held, names) != TCL_OK)
      return TCL_ERROR;
    std::pmr::vector<double> upper(UpperCells(n), &mr);
    if (ReadDistances(interp, elems, n, upper) != TCL_OK) return TCL_ERROR;
    if (CheckDistinctNames(interp, names, "rows", &mr) != TCL_OK) return TCL_ERROR;
    Tree tree(&mr);
    // A long joining stops when its evaluation is cancelled.
    const KeepGoingFn cancellable = [](void* context) noexcept {
      return EvaluationGoesOn(static_cast<Tcl_Interp*>(context));
    };
    if (!NeighbourJoiningInPlace(upper, n, ThreadRng(), tree, &mr, cancellable, interp)) {
      return TCL_ERROR;
    }
    std::pmr::string text(&mr);
    text.reserve(n * 24);
    WriteNewick(tree, names, {}, text);
    return SetNewickResult(interp, text);
  });
}

namespace {

// Parses text into tree and names; on failure sets the error, naming the
// tree by `which`.
int ParseTree(Tcl_Interp* interp, Tcl_Obj* obj, const char* which, Tree& tree,
              std::pmr::vector<std::pmr::string>& names) {
  Tcl_Size length = 0;
  const char* bytes = Tcl_GetStringFromObj(obj, &length);
  const NewickError e =
      ParseNewick(std::string_view(bytes, static_cast<std::size_t>(length)), tree, names);
  if (e.ok) return TCL_OK;
  Tcl_SetObjResult(interp, Message("%s is not a Newick tree: %s at byte %ld", which,
                                   e.message.c_str(), static_cast<long>(e.offset)));
  Tcl_SetErrorCode(interp, "TCLVIMBRAE", "NEWICK", static_cast<char*>(nullptr));
  return TCL_ERROR;
}

// The bytes of the objects of supports -splits for sides (each split's
// smaller side): one per leaf name, shared by every split that holds the
// leaf; for each split a count, a list of its leaves (its block made at
// its size) and the pair; and the list of the pairs.
std::size_t SplitListBytes(std::span<const std::pmr::string> names,
                           std::span<const std::pmr::vector<std::size_t>> sides) noexcept {
  std::size_t member_bytes = 0;
  std::size_t name_bytes = 0;
  for (const auto& side : sides) {
    member_bytes = Plus(member_bytes, SmallBlockBytes(ListBlockBytes(side.size())));
  }
  for (const auto& name : names) name_bytes = Plus(name_bytes, SmallBlockBytes(name.size() + 1));
  const std::size_t per_split = 3 * kObjectBytes + SmallBlockBytes(ListBlockBytes(2));
  return Plus(Plus(Times(names.size(), kObjectBytes), name_bytes),
              Plus(Plus(Times(sides.size(), per_split), member_bytes),
                   SmallBlockBytes(ListBlockBytes(sides.size()))));
}

// The result of supports -splits: a list of {count leaves} for each split of
// the reference, in the order of the reference's nodes.
int SplitList(Tcl_Interp* interp, const Tree& reference, std::span<const std::pmr::string> names,
              const SplitCounter& counter, std::pmr::memory_resource* mr) {
  std::pmr::vector<std::int32_t> chosen(mr);
  std::pmr::vector<bool> seen(counter.splits(), false, mr);
  for (std::size_t v = 0; v < reference.nodes.size(); ++v) {
    const std::int64_t id = counter.SplitOf(static_cast<std::int32_t>(v));
    if (id < 0 || seen[static_cast<std::size_t>(id)]) continue;
    seen[static_cast<std::size_t>(id)] = true;
    chosen.push_back(static_cast<std::int32_t>(v));
  }
  std::pmr::vector<std::size_t> leaves(mr);
  std::pmr::vector<std::pmr::vector<std::size_t>> sides(mr);
  sides.reserve(chosen.size());
  std::size_t largest = 0;
  for (const std::int32_t v : chosen) {
    counter.SmallerSide(v, leaves);
    sides.emplace_back(leaves.begin(), leaves.end());
    largest = std::max(largest, leaves.size());
  }
  // Every list is made whole at its size, from these (no list grows).
  std::pmr::vector<Tcl_Obj*> members(mr);
  members.reserve(largest);
  std::pmr::vector<Tcl_Obj*> pairs(mr);
  pairs.reserve(chosen.size());
  std::pmr::vector<Tcl_Obj*> leaf_objs(names.size(), nullptr, mr);
  // All working storage is in place. Tcl panics when an object cannot be
  // had, so a large result is probed for first.
  const std::size_t bytes = SplitListBytes(names, sides);
  if (bytes >= kRoomToProbe && !HaveRoom(bytes)) {
    return TreeFail(interp, "not enough memory for a tree of this size", "MEMORY");
  }
  for (std::size_t k = 0; k < chosen.size(); ++k) {
    members.clear();
    for (const std::size_t leaf : sides[k]) {
      if (leaf_objs[leaf] == nullptr) {
        leaf_objs[leaf] =
            Tcl_NewStringObj(names[leaf].data(), static_cast<Tcl_Size>(names[leaf].size()));
      }
      members.push_back(leaf_objs[leaf]);
    }
    Tcl_Obj* pair[2] = {Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(counter.Support(chosen[k]))),
                        Tcl_NewListObj(static_cast<Tcl_Size>(members.size()), members.data())};
    pairs.push_back(Tcl_NewListObj(2, pair));
  }
  Tcl_SetObjResult(interp, Tcl_NewListObj(static_cast<Tcl_Size>(pairs.size()), pairs.data()));
  return TCL_OK;
}

// The options of supports.
struct SupportsOptions {
  bool counts = false;  // -counts: numbers of trees, not percentages
  bool splits = false;  // -splits: the list of splits, not a tree
};

int Counts(Tcl_Interp*, const OptionName&, Tcl_Obj*, SupportsOptions& o) {
  o.counts = true;
  return TCL_OK;
}

int Splits(Tcl_Interp*, const OptionName&, Tcl_Obj*, SupportsOptions& o) {
  o.splits = true;
  return TCL_OK;
}

constexpr OptionRow<SupportsOptions> kSupportsOptions[] = {{{"-counts", nullptr}, Counts},
                                                           {{"-splits", nullptr}, Splits}};
constexpr CommandArguments kSupportsArguments{2, 2,
                                              "?-counts? ?-splits? ?--? reference replicates"};

// Sets the LEAVES error for replicate k, whose leaves do not match the
// reference's as match says.
int LeavesError(Tcl_Interp* interp, Tcl_Size k, const LeafMatch& match) {
  const std::string name(match.name);
  Tcl_SetObjResult(interp, Message(match.kind == LeafMatch::kUnknown
                                       ? "replicate %ld has a leaf \"%s\" that the reference lacks"
                                       : "replicate %ld lacks the reference's leaf \"%s\"",
                                   static_cast<long>(k), name.c_str()));
  Tcl_SetErrorCode(interp, "TCLVIMBRAE", "LEAVES", static_cast<char*>(nullptr));
  return TCL_ERROR;
}

// Reads each of the count replicates, numbers its leaves by the reference's
// (index) and counts its splits; the error of the first that cannot be.
int CountReplicates(Tcl_Interp* interp, Tcl_Size count, Tcl_Obj* const replicates[],
                    const LeafIndex& index, SplitCounter& counter, std::pmr::memory_resource* mr) {
  Tree tree(mr);
  std::pmr::vector<std::pmr::string> tree_names(mr);
  for (Tcl_Size k = 0; k < count; ++k) {
    char which[64];
    std::snprintf(which, sizeof which, "replicate %ld", static_cast<long>(k));
    if (ParseTree(interp, replicates[k], which, tree, tree_names) != TCL_OK) {
      return TCL_ERROR;
    }
    const LeafMatch match = index.Number(tree, tree_names);
    if (match.kind != LeafMatch::kOk) return LeavesError(interp, k, match);
    counter.Count(tree);
  }
  return TCL_OK;
}

}  // namespace

// ::tclvimbrae::supports ?-counts? ?-splits? ?--? reference replicates
int SupportsCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  TclMemoryResource mr;
  return TreeGuarded(interp, [&] {
    SupportsOptions options;
    int first = 0;
    if (ReadOptions<SupportsOptions>(interp, objc, objv, kSupportsOptions, kSupportsArguments,
                                     options, first) != TCL_OK) {
      return TCL_ERROR;
    }
    Tcl_Size count = 0;
    Tcl_Obj** replicates = nullptr;
    if (Tcl_ListObjGetElements(interp, objv[first + 1], &count, &replicates) != TCL_OK) {
      return TCL_ERROR;
    }
    Tree reference(&mr);
    std::pmr::vector<std::pmr::string> names(&mr);
    if (ParseTree(interp, objv[first], "the reference", reference, names) != TCL_OK) {
      return TCL_ERROR;
    }
    const LeafIndex index(names, &mr);
    SplitCounter counter(reference, &mr);
    if (CountReplicates(interp, count, replicates, index, counter, &mr) != TCL_OK) {
      return TCL_ERROR;
    }
    if (options.splits) return SplitList(interp, reference, names, counter, &mr);
    const std::pmr::vector<std::string_view> views(names.begin(), names.end(), &mr);
    return SetSupportedTree(interp, reference, views, counter, options.counts, &mr);
  });
}

}  // namespace tclvimbrae
