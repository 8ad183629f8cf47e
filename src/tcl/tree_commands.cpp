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

#include "core/rng.h"
#include "tcl/releases.h"
#include "core/neighbour_joining.h"
#include "tcl/arguments.h"
#include "tcl/errors.h"
#include "tcl/memory.h"
#include "core/tree.h"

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

// The longest string a Tcl value can hold.
constexpr std::size_t kMaxString =
#if TCL_MAJOR_VERSION < 9
    static_cast<std::size_t>(INT_MAX);
#else
    static_cast<std::size_t>(TCL_SIZE_MAX);
#endif

// Sets text (a tree) as the result, or the LIMIT error when no Tcl string
// can hold it.
int NewickResult(Tcl_Interp* interp, const std::pmr::string& text) noexcept {
  if (text.size() > kMaxString) {
    char message[200];
    std::snprintf(message, sizeof message,
                  "the tree's Newick text would be %zu bytes, more than a Tcl value can hold",
                  text.size());
    return TreeFail(interp, message, "LIMIT");
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text.data(), static_cast<Tcl_Size>(text.size())));
  return TCL_OK;
}

// A double as Tcl would show it, for messages.
std::string Shown(double x) {
  char buffer[TCL_DOUBLE_SPACE];
  Tcl_PrintDouble(nullptr, x, buffer);
  return buffer;
}

int MatrixError(Tcl_Interp* interp, const MatrixProblem& p, std::span<const double> d,
                std::size_t n) {
  char message[400];
  const double x = d[p.row * n + p.column];
  const char* detail = "";
  switch (p.kind) {
    case MatrixProblem::kNotFinite:
      std::snprintf(message, sizeof message,
                    "cell (%zu, %zu) of the distance matrix is %s, not a finite distance",
                    p.row, p.column, Shown(x).c_str());
      detail = "NUMBER";
      break;
    case MatrixProblem::kNegative:
      std::snprintf(message, sizeof message,
                    "cell (%zu, %zu) of the distance matrix is negative: %s", p.row,
                    p.column, Shown(x).c_str());
      detail = "NEGATIVE";
      break;
    case MatrixProblem::kDiagonal:
      std::snprintf(message, sizeof message,
                    "diagonal cell (%zu, %zu) of the distance matrix is %s, not 0", p.row,
                    p.column, Shown(x).c_str());
      detail = "DIAGONAL";
      break;
    case MatrixProblem::kAsymmetric:
      std::snprintf(message, sizeof message,
                    "the distance matrix is not symmetric: cell (%zu, %zu) is %s, "
                    "cell (%zu, %zu) is %s",
                    p.row, p.column, Shown(x).c_str(), p.column, p.row,
                    Shown(d[p.column * n + p.row]).c_str());
      detail = "SYMMETRY";
      break;
    case MatrixProblem::kTooLarge:
      std::snprintf(message, sizeof message,
                    "cell (%zu, %zu) of the distance matrix is too large: %s (sums of "
                    "%zu such distances overflow)",
                    p.row, p.column, Shown(x).c_str(), 4 * n);
      detail = "NUMBER";
      break;
    case MatrixProblem::kNone:
      return TCL_OK;
  }
  return TreeFail(interp, message, "MATRIX", detail);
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
    Tcl_Size count = 0;
    Tcl_Obj** elems = nullptr;
    if (Tcl_ListObjGetElements(interp, objv[1], &count, &elems) != TCL_OK) return TCL_ERROR;
    const auto cells = static_cast<std::size_t>(count);
    auto n = static_cast<std::size_t>(std::sqrt(static_cast<double>(cells)));
    while (n * n > cells) --n;
    while ((n + 1) * (n + 1) <= cells) ++n;
    char message[400];
    if (n * n != cells) {
      std::snprintf(message, sizeof message,
                    "the distance matrix has %zu elements, which is not N x N for any N",
                    cells);
      return TreeFail(interp, message, "MATRIX", "SHAPE");
    }
    Tcl_Size name_count = 0;
    Tcl_Obj** name_objs = nullptr;
    if (objc == 3) {
      if (Tcl_ListObjGetElements(interp, objv[2], &name_count, &name_objs) != TCL_OK) {
        return TCL_ERROR;
      }
      if (static_cast<std::size_t>(name_count) != n) {
        std::snprintf(message, sizeof message,
                      "%ld name%s for a %zu x %zu distance matrix: give one name per row",
                      static_cast<long>(name_count), name_count == 1 ? "" : "s", n, n);
        return TreeFail(interp, message, "NAMES");
      }
    }
    std::pmr::vector<double> d(cells, &mr);
    for (std::size_t k = 0; k < cells; ++k) {
      if (Tcl_GetDoubleFromObj(nullptr, elems[k], &d[k]) != TCL_OK) {
        std::snprintf(message, sizeof message,
                      "cell (%zu, %zu) of the distance matrix is not a number: \"%.60s%s\"",
                      k / n, k % n, Tcl_GetString(elems[k]),
                      std::strlen(Tcl_GetString(elems[k])) > 60 ? "..." : "");
        return TreeFail(interp, message, "MATRIX", "NUMBER");
      }
    }
    const MatrixProblem problem = CheckDistances(d, n);
    if (problem.kind != MatrixProblem::kNone) return MatrixError(interp, problem, d, n);
    // The names are read as views into their elements, held for the call:
    // an asynchronous handler run between joins may change the list.
    HeldElements held(&mr);
    held.Hold(name_count, name_objs);
    std::pmr::vector<std::string_view> names(&mr);
    names.reserve(static_cast<std::size_t>(name_count));
    for (Tcl_Size k = 0; k < name_count; ++k) {
      Tcl_Size length = 0;
      const char* bytes = Tcl_GetStringFromObj(name_objs[k], &length);
      names.emplace_back(bytes, static_cast<std::size_t>(length));
    }
    {
      // Every leaf needs a name of its own, or the tree cannot be read back.
      std::pmr::vector<std::string_view> sorted(names.begin(), names.end(), &mr);
      std::sort(sorted.begin(), sorted.end());
      const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
      if (twice != sorted.end()) {
        return Fail(interp,
                    Message("the name \"%.*s\" is given to two rows: "
                            "the leaves of a tree need names of their own",
                            static_cast<int>(std::min<std::size_t>(twice->size(), 200)),
                            twice->data()),
                    "NAMES");
      }
    }
    Tree tree(&mr);
    // A long joining stops when its evaluation is cancelled.
    const KeepGoingFn cancellable = [](void* context) noexcept {
      return EvaluationGoesOn(static_cast<Tcl_Interp*>(context));
    };
    if (!NeighbourJoining(d, n, ThreadRng(), tree, &mr, cancellable, interp)) return TCL_ERROR;
    std::pmr::string text(&mr);
    text.reserve(n * 24);
    WriteNewick(tree, names, {}, text);
    return NewickResult(interp, text);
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

// The result of supports -splits: a list of {count leaves} for each split of
// the reference, in the order of the reference's nodes.
int SplitList(Tcl_Interp* interp, const Tree& reference,
              std::span<const std::pmr::string> names, const SplitCounter& counter,
              std::pmr::memory_resource* mr) {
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
  for (const std::int32_t v : chosen) {
    counter.SmallerSide(v, leaves);
    sides.emplace_back(leaves.begin(), leaves.end());
  }
  // All working storage is in place. The objects: one per leaf name,
  // shared by every split that holds the leaf, and for each split a count,
  // a list of its leaves and the pair; Tcl panics when one cannot be had,
  // so a large result is probed for first.
  std::size_t members = 0;
  std::size_t name_bytes = 0;
  for (const auto& side : sides) members = Plus(members, side.size());
  for (const auto& name : names) name_bytes = Plus(name_bytes, SmallBlockBytes(name.size() + 1));
  const std::size_t per_split = 3 * kObjectBytes + 2 * SmallBlockBytes(ListBlockBytes(2));
  const std::size_t bytes =
      Plus(Plus(Times(names.size(), kObjectBytes), name_bytes),
           Plus(Times(sides.size(), per_split), Times(members, sizeof(Tcl_Obj*))));
  if (bytes >= kRoomToProbe && !HaveRoom(bytes)) {
    return TreeFail(interp, "not enough memory for a tree of this size", "MEMORY");
  }
  std::pmr::vector<Tcl_Obj*> leaf_objs(names.size(), nullptr, mr);
  Tcl_Obj* result = Tcl_NewListObj(0, nullptr);
  for (std::size_t k = 0; k < chosen.size(); ++k) {
    Tcl_Obj* members_list = Tcl_NewListObj(0, nullptr);
    for (const std::size_t leaf : sides[k]) {
      if (leaf_objs[leaf] == nullptr) {
        leaf_objs[leaf] = Tcl_NewStringObj(names[leaf].data(),
                                           static_cast<Tcl_Size>(names[leaf].size()));
      }
      Tcl_ListObjAppendElement(nullptr, members_list, leaf_objs[leaf]);
    }
    Tcl_Obj* pair[2] = {Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(counter.Support(chosen[k]))),
                        members_list};
    Tcl_ListObjAppendElement(nullptr, result, Tcl_NewListObj(2, pair));
  }
  Tcl_SetObjResult(interp, result);
  return TCL_OK;
}

}  // namespace

// ::tclvimbrae::supports ?-counts? ?-splits? ?--? reference replicates
int SupportsCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  TclMemoryResource mr;
  return TreeGuarded(interp, [&] {
    bool counts = false;
    bool splits = false;
    int first = 1;
    bool ended = false;  // "--" seen: what follows is no option
    for (; first < objc - 2; ++first) {
      static const char* const options[] = {"-counts", "-splits", "--", nullptr};
      int index = 0;
      if (Tcl_GetIndexFromObj(interp, objv[first], options, "option", 0, &index) != TCL_OK) {
        return TCL_ERROR;
      }
      if (index == 2) {
        ended = true;
        ++first;
        break;
      }
      (index == 0 ? counts : splits) = true;
    }
    if (objc - first != 2 || (!ended && Tcl_GetString(objv[first])[0] == '-')) {
      // (A reference that starts with "-" is taken for an option with the
      // replicates left out, unless "--" comes before it.)
      Tcl_WrongNumArgs(interp, 1, objv, "?-counts? ?-splits? ?--? reference replicates");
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
    Tree tree(&mr);
    std::pmr::vector<std::pmr::string> tree_names(&mr);
    for (Tcl_Size k = 0; k < count; ++k) {
      char which[64];
      std::snprintf(which, sizeof which, "replicate %ld", static_cast<long>(k));
      if (ParseTree(interp, replicates[k], which, tree, tree_names) != TCL_OK) {
        return TCL_ERROR;
      }
      const LeafMatch match = index.Number(tree, tree_names);
      if (match.kind != LeafMatch::kOk) {
        const std::string name(match.name);
        Tcl_SetObjResult(
            interp, Message(match.kind == LeafMatch::kUnknown
                                      ? "replicate %ld has a leaf \"%s\" that the reference lacks"
                                      : "replicate %ld lacks the reference's leaf \"%s\"",
                                  static_cast<long>(k), name.c_str()));
        Tcl_SetErrorCode(interp, "TCLVIMBRAE", "LEAVES", static_cast<char*>(nullptr));
        return TCL_ERROR;
      }
      counter.Count(tree);
    }
    if (splits) return SplitList(interp, reference, names, counter, &mr);
    // Each split's support as the label of the node below its branch.
    std::pmr::vector<std::pmr::string> labels(&mr);
    SupportLabels(reference, counter, counts, labels);
    std::pmr::vector<std::string_view> views(names.begin(), names.end(), &mr);
    std::pmr::string text(&mr);
    WriteNewick(reference, views, labels, text);
    return NewickResult(interp, text);
  });
}

}  // namespace tclvimbrae
