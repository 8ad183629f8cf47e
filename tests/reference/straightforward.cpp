// libstraightforward: the three commands of tclvimbrae written the plain
// way, as a yardstick for the benchmarks and a second opinion for the tests.
//
//   straightforward::Pairwise2 sequences
//   straightforward::Pairwise sequences
//   straightforward::DoBootstrap columns ?picks?
//   straightforward::Neighbours sequences measure min
//   straightforward::ByteCompareAll sequences   (byte_compare_avx2.cpp)
//
// Scalar byte loops over every pair into a full N x N matrix of doubles,
// then one new Tcl object per cell, appended one at a time to a list that
// starts empty. DoBootstrap takes the column picks as a list of indices, or
// draws them itself with the C library's rand() seeded from the clock.
// Neighbours counts every pair byte by byte and returns each sequence's list
// {j identity j identity ...} of the sequences j != i whose identity (the
// identical residues over the positions where both have one, measure
// "aligned", or over the shorter residue count, "shorter"; one division in
// double, 0 where the divisor is 0) is at least min, in increasing j.
// Nothing here is shared with the library's sources: the two agree only if
// both follow the documented rules.
#include "straightforward.h"

#include <tcl.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr char kGap = '.';

// Takes the strings of a list, all of one byte length, into rows.
int Strings(Tcl_Interp* interp, Tcl_Obj* list, std::vector<std::string>& rows) {
  Tcl_Size count = 0;
  Tcl_Obj** elems = nullptr;
  if (Tcl_ListObjGetElements(interp, list, &count, &elems) != TCL_OK) return TCL_ERROR;
  rows.clear();
  for (Tcl_Size i = 0; i < count; ++i) {
    Tcl_Size length = 0;
    const char* bytes = Tcl_GetStringFromObj(elems[i], &length);
    rows.emplace_back(bytes, static_cast<std::size_t>(length));
    if (rows[i].size() != rows[0].size()) {
      Tcl_SetObjResult(interp, Tcl_NewStringObj("strings of different lengths", -1));
      return TCL_ERROR;
    }
  }
  return TCL_OK;
}

int Residues(const std::string& s) {
  int count = 0;
  for (char c : s) {
    if (c != kGap) ++count;
  }
  return count;
}

// Identical positions of a and b (a residue in a equal to b's byte).
int Identical(const std::string& a, const std::string& b) {
  int count = 0;
  for (std::size_t j = 0; j < a.size(); ++j) {
    if (a[j] != kGap && a[j] == b[j]) ++count;
  }
  return count;
}

double PercentIdentity(const std::string& a, const std::string& b) {
  int aligned = 0;
  int identical = 0;
  for (std::size_t j = 0; j < a.size(); ++j) {
    if (a[j] != kGap && b[j] != kGap) {
      ++aligned;
      if (a[j] == b[j]) ++identical;
    }
  }
  if (aligned == 0) return 0.0;
  return identical * 100.0 / aligned;
}

// The one argument of the pairwise commands, a list of sequences.
int SequencesArgument(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[],
                      std::vector<std::string>& seqs) {
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "sequences");
    return TCL_ERROR;
  }
  return Strings(interp, objv[1], seqs);
}

// The flattened matrix m (n x n) as a list of new double objects.
Tcl_Obj* MatrixList(const std::vector<double>& m) {
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (double v : m) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewDoubleObj(v));
  return list;
}

int Pairwise2(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  std::vector<std::string> seqs;
  if (SequencesArgument(interp, objc, objv, seqs) != TCL_OK) return TCL_ERROR;
  const std::size_t n = seqs.size();
  std::vector<double> m(n * n, 0.0);
  for (std::size_t a = 0; a < n; ++a) {
    m[a * n + a] = 100.0;
    for (std::size_t b = a + 1; b < n; ++b) {
      m[a * n + b] = m[b * n + a] = PercentIdentity(seqs[a], seqs[b]);
    }
  }
  Tcl_SetObjResult(interp, MatrixList(m));
  return TCL_OK;
}

int Pairwise(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  std::vector<std::string> seqs;
  if (SequencesArgument(interp, objc, objv, seqs) != TCL_OK) return TCL_ERROR;
  const std::size_t n = seqs.size();
  std::vector<int> residues(n);
  for (std::size_t i = 0; i < n; ++i) residues[i] = Residues(seqs[i]);
  std::vector<int> identical(n * n, 0);
  for (std::size_t a = 0; a < n; ++a) {
    identical[a * n + a] = residues[a];
    for (std::size_t b = a + 1; b < n; ++b) {
      identical[a * n + b] = identical[b * n + a] = Identical(seqs[a], seqs[b]);
    }
  }
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = 0; b < n; ++b) {
      const int ra = residues[a];
      const int rb = residues[b];
      double fraction = 0.0;
      if (ra != 0 && rb != 0) {
        fraction = static_cast<double>(identical[a * n + b]) / (ra < rb ? ra : rb);
      }
      double ratio = 0.0;
      if (ra != 0 || rb != 0) {
        ratio = rb > ra ? static_cast<double>(ra) / rb : static_cast<double>(rb) / ra;
      }
      Tcl_Obj* record = Tcl_NewListObj(0, nullptr);
      Tcl_ListObjAppendElement(nullptr, record, Tcl_NewDoubleObj(fraction));
      Tcl_ListObjAppendElement(nullptr, record, Tcl_NewIntObj(ra));
      Tcl_ListObjAppendElement(nullptr, record, Tcl_NewIntObj(rb));
      Tcl_ListObjAppendElement(nullptr, record, Tcl_NewDoubleObj(ratio));
      Tcl_ListObjAppendElement(nullptr, list, record);
    }
  }
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

int DoBootstrap(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 2 && objc != 3) {
    Tcl_WrongNumArgs(interp, 1, objv, "columns ?picks?");
    return TCL_ERROR;
  }
  std::vector<std::string> columns;
  if (Strings(interp, objv[1], columns) != TCL_OK) return TCL_ERROR;
  const std::size_t length = columns.size();
  if (length == 0) {
    Tcl_SetObjResult(interp, Tcl_NewListObj(0, nullptr));
    return TCL_OK;
  }
  std::vector<std::size_t> picks(length);
  if (objc == 3) {
    Tcl_Size count = 0;
    Tcl_Obj** elems = nullptr;
    if (Tcl_ListObjGetElements(interp, objv[2], &count, &elems) != TCL_OK) return TCL_ERROR;
    if (static_cast<std::size_t>(count) != length) {
      Tcl_SetObjResult(interp, Tcl_NewStringObj("need one pick per column", -1));
      return TCL_ERROR;
    }
    for (std::size_t i = 0; i < length; ++i) {
      int k = 0;
      if (Tcl_GetIntFromObj(interp, elems[i], &k) != TCL_OK) return TCL_ERROR;
      if (k < 0 || static_cast<std::size_t>(k) >= length) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("pick out of range", -1));
        return TCL_ERROR;
      }
      picks[i] = static_cast<std::size_t>(k);
    }
  } else {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    for (auto& k : picks) {
      const int r = std::rand() & 0x7FFF;
      k = static_cast<std::size_t>(static_cast<double>(length) * r / 32768.0);
    }
  }
  const std::size_t n = columns[0].size();
  std::vector<std::string> rows(n, std::string(length, kGap));
  std::vector<int> residues(n, 0);
  for (std::size_t i = 0; i < length; ++i) {
    const std::string& column = columns[picks[i]];
    for (std::size_t j = 0; j < n; ++j) {
      rows[j][i] = column[j];
      if (column[j] != kGap) ++residues[j];
    }
  }
  std::vector<double> m(n * n, 0.0);
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = a + 1; b < n; ++b) {
      double d = 1.0;
      if (residues[a] != 0 && residues[b] != 0) {
        const int shorter = residues[a] < residues[b] ? residues[a] : residues[b];
        const double q = static_cast<double>(Identical(rows[a], rows[b])) / shorter;
        d = 1.0 - q;
      }
      m[a * n + b] = m[b * n + a] = d;
    }
  }
  Tcl_SetObjResult(interp, MatrixList(m));
  return TCL_OK;
}

// The identical and the aligned positions of a and b, one byte at a time.
void PairCounts(const std::string& a, const std::string& b, int& identical, int& aligned) {
  identical = 0;
  aligned = 0;
  for (std::size_t j = 0; j < a.size(); ++j) {
    if (a[j] != kGap && b[j] != kGap) {
      ++aligned;
      if (a[j] == b[j]) ++identical;
    }
  }
}

int Neighbours(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 4) {
    Tcl_WrongNumArgs(interp, 1, objv, "sequences measure min");
    return TCL_ERROR;
  }
  std::vector<std::string> seqs;
  if (Strings(interp, objv[1], seqs) != TCL_OK) return TCL_ERROR;
  const std::string measure = Tcl_GetString(objv[2]);
  if (measure != "aligned" && measure != "shorter") {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("measure must be aligned or shorter", -1));
    return TCL_ERROR;
  }
  const bool shorter = measure == "shorter";
  double min = 0.0;
  if (Tcl_GetDoubleFromObj(interp, objv[3], &min) != TCL_OK) return TCL_ERROR;
  const std::size_t n = seqs.size();
  std::vector<int> residues(n);
  for (std::size_t i = 0; i < n; ++i) residues[i] = Residues(seqs[i]);
  // Row a gets its neighbours b < a while the rows before it are counted,
  // then those b > a in its own turn: increasing b either way.
  std::vector<std::vector<std::pair<std::size_t, double>>> lists(n);
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = a + 1; b < n; ++b) {
      int identical = 0;
      int aligned = 0;
      PairCounts(seqs[a], seqs[b], identical, aligned);
      int divisor = aligned;
      if (shorter) divisor = residues[a] < residues[b] ? residues[a] : residues[b];
      const double identity =
          divisor == 0 ? 0.0 : static_cast<double>(identical) / static_cast<double>(divisor);
      if (identity >= min) {
        lists[a].emplace_back(b, identity);
        lists[b].emplace_back(a, identity);
      }
    }
  }
  Tcl_Obj* result = Tcl_NewListObj(0, nullptr);
  for (const auto& row : lists) {
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (const auto& [j, identity] : row) {
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(j)));
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewDoubleObj(identity));
    }
    Tcl_ListObjAppendElement(nullptr, result, list);
  }
  Tcl_SetObjResult(interp, result);
  return TCL_OK;
}

}  // namespace

#if defined(_WIN32)
#define STRAIGHTFORWARD_EXPORT __declspec(dllexport)
#else
#define STRAIGHTFORWARD_EXPORT __attribute__((visibility("default")))
#endif

extern "C" STRAIGHTFORWARD_EXPORT int Straightforward_Init(Tcl_Interp* interp) {
  if (Tcl_InitStubs(interp, TCL_VERSION, 0) == nullptr) return TCL_ERROR;
  Tcl_Eval(interp, "namespace eval ::straightforward {}");
  Tcl_CreateObjCommand(interp, "::straightforward::Pairwise2", Pairwise2, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "::straightforward::Pairwise", Pairwise, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "::straightforward::DoBootstrap", DoBootstrap, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "::straightforward::Neighbours", Neighbours, nullptr, nullptr);
#if defined(STRAIGHTFORWARD_AVX2)
  if (straightforward::HaveAvx2()) {
    Tcl_CreateObjCommand(interp, "::straightforward::ByteCompareAll",
                         straightforward::ByteCompareAll, nullptr, nullptr);
  }
#endif
  return Tcl_PkgProvide(interp, "straightforward", "1.0");
}
