// Coverage-guided fuzzing of the package's commands (libFuzzer).
//
// One Tcl interpreter with the package initialised in it (the package is
// linked in and Tclvimbrae_Init called, as `load` would); each input is
// decoded into one call of Ccode_Pairwise2, Ccode_Pairwise,
// Ccode_DoBootstrap or ::tclvimbrae::seed (or of the distance commands,
// see FuzzDistances, the tree commands, see FuzzTrees, or the bootstrap
// support, see FuzzBootstrap, or the neighbour commands, see
// FuzzNeighbours), with argument
// lists built from
// the input: strings of any bytes and lengths, integers, doubles, nested
// lists, one object as several elements, lists given as raw text (broken
// lists, unbalanced braces, invalid UTF-8), no argument, extra arguments,
// and more sequences than a result can hold.
//
// Every outcome is checked against what the commands must give, computed
// here independently, byte by byte: the right error (with its code and the
// index it names) or the right result, cell by cell. Any other outcome,
// like any sanitizer report, aborts the run as a finding.
//
// String elements get a string of their own from malloc, of exactly their
// length plus the terminating NUL, so that AddressSanitizer sees a read past
// the end of a sequence (strings Tcl makes come from its own pools).

#include <tcl.h>

#include <algorithm>
#include <bitset>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/bootstrap/column_draws.h"
#include "core/common/rng.h"
#include "core/common/size_limits.h"
#include "core/counting/counting.h"
#include "kernels/kernel_table.h"
#include "reference/reference.h"
#include "tcl/releases.h"

extern "C" int Tclvimbrae_Init(Tcl_Interp* interp);

namespace {

Tcl_Interp* g_interp = nullptr;

using tclvimbrae::kMaxListLength;  // the longest list of the Tcl built for

// The smallest count whose N x N result is refused: 23171 for Tcl 8, 2^30
// for Tcl 9 on 64 bits.
constexpr std::size_t FirstRefused() {
  std::size_t lo = 1;                     // fits
  std::size_t hi = std::size_t{1} << 32;  // does not
  if constexpr (sizeof(std::size_t) == 4) hi = std::size_t{1} << 16;
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    (tclvimbrae::FitsSquare(mid, kMaxListLength) ? lo : hi) = mid;
  }
  return hi;
}
constexpr std::size_t kFirstRefused = FirstRefused();
static_assert(kFirstRefused * kFirstRefused > kMaxListLength &&
              (kFirstRefused - 1) * (kFirstRefused - 1) <= kMaxListLength);
// Inputs past the limit are made only where they are small (Tcl 8): Tcl 9's
// would take gigabytes, and its limit is tested as arithmetic.
constexpr bool kRefusalsAffordable = kFirstRefused <= 65536;

// Bounds that keep every input's work small.
constexpr std::size_t kMaxElements = 48;
constexpr std::size_t kMaxBootstrapSequences = 64;

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "FINDING: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// Reads the fuzz input front to back; past the end every read gives 0.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint64_t Word() {
    std::uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w = (w << 8) | Byte();
    return w;
  }
  std::string_view Bytes(std::size_t n) {
    n = std::min(n, size_ - std::min(pos_, size_));
    std::string_view s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return s;
  }
  std::string_view Rest() { return Bytes(size_); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Objects made for one call. String objects own an exact-size malloc'd
// string until Release() hands Tcl a copy of its own to free.
class Objects {
 public:
  ~Objects() { Release(); }
  Tcl_Obj* Keep(Tcl_Obj* obj) {
    Tcl_IncrRefCount(obj);
    kept_.push_back(obj);
    return obj;
  }
  Tcl_Obj* ExactString(std::string_view bytes) {
    char* own = static_cast<char*>(std::malloc(bytes.size() + 1));
    std::memcpy(own, bytes.data(), bytes.size());
    own[bytes.size()] = '\0';
    Tcl_Obj* obj = Tcl_NewObj();
    obj->bytes = own;
    obj->length = static_cast<int>(bytes.size());
    owned_.push_back({obj, own});
    return Keep(obj);
  }
  void Release() {
    for (auto& [obj, own] : owned_) {
      if (obj->bytes == own) {
        char* copy =
            static_cast<char*>(Tcl_Alloc(static_cast<tclvimbrae::TclAllocSize>(obj->length) + 1));
        std::memcpy(copy, own, static_cast<std::size_t>(obj->length) + 1);
        obj->bytes = copy;
      }
      std::free(own);
    }
    owned_.clear();
    for (Tcl_Obj* obj : kept_) Tcl_DecrRefCount(obj);
    kept_.clear();
  }

 private:
  std::vector<Tcl_Obj*> kept_;
  std::vector<std::pair<Tcl_Obj*, char*>> owned_;
};

std::string_view StringOf(Tcl_Obj* obj) {
  Tcl_Size length = 0;
  const char* bytes = Tcl_GetStringFromObj(obj, &length);
  return {bytes, static_cast<std::size_t>(length)};
}

std::string ErrorCode() {
  Tcl_Obj* options = Tcl_GetReturnOptions(g_interp, TCL_ERROR);
  Tcl_IncrRefCount(options);
  Tcl_Obj* key = Tcl_NewStringObj("-errorcode", -1);
  Tcl_IncrRefCount(key);
  Tcl_Obj* code = nullptr;
  Tcl_DictObjGet(nullptr, options, key, &code);
  std::string s = code ? std::string(StringOf(code)) : std::string();
  Tcl_DecrRefCount(key);
  Tcl_DecrRefCount(options);
  return s;
}

std::string Result() { return std::string(StringOf(Tcl_GetObjResult(g_interp))); }

// Calls objv and returns the completion code.
int Call(std::vector<Tcl_Obj*>& objv) {
  Tcl_ResetResult(g_interp);
  return Tcl_EvalObjv(g_interp, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
}

void ExpectError(int code, const std::string& errorCode, const std::string& what) {
  if (code != TCL_ERROR) Finding(what + ": succeeded, expected error " + errorCode);
  const std::string got = ErrorCode();
  if (got.compare(0, errorCode.size(), errorCode) != 0) {
    Finding(what + ": error code {" + got + "} (" + Result() + "), expected {" + errorCode + "}");
  }
}

// The elements of a list the call was given, or false when it is not a
// list. Parses a copy, so that the call converts the original itself.
bool ElementsOf(Tcl_Obj* list, std::vector<std::string>& out) {
  Tcl_Obj* copy = Tcl_DuplicateObj(list);
  Tcl_IncrRefCount(copy);
  Tcl_Size count = 0;
  Tcl_Obj** elems = nullptr;
  const bool ok = Tcl_ListObjGetElements(nullptr, copy, &count, &elems) == TCL_OK;
  out.clear();
  if (ok) {
    for (Tcl_Size i = 0; i < count; ++i) out.emplace_back(StringOf(elems[i]));
  }
  Tcl_DecrRefCount(copy);
  return ok;
}

bool IsGap(char c) { return c == '.'; }

std::size_t Residues(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += !IsGap(c);
  return n;
}

struct Counts {
  std::uint64_t identical = 0;
  std::uint64_t aligned = 0;
};

Counts CountPair(std::string_view a, std::string_view b) {
  Counts c;
  for (std::size_t j = 0; j < a.size(); ++j) {
    if (!IsGap(a[j]) && !IsGap(b[j])) {
      ++c.aligned;
      if (a[j] == b[j]) ++c.identical;
    }
  }
  return c;
}

// The cells of a flat result, with their count checked.
std::vector<Tcl_Obj*> Cells(std::size_t expected, const std::string& what) {
  Tcl_Size count = 0;
  Tcl_Obj** elems = nullptr;
  if (Tcl_ListObjGetElements(nullptr, Tcl_GetObjResult(g_interp), &count, &elems) != TCL_OK ||
      static_cast<std::size_t>(count) != expected) {
    Finding(what + ": result is not a list of " + std::to_string(expected) + " cells");
  }
  return {elems, elems + count};
}

double DoubleOf(Tcl_Obj* obj, const std::string& what) {
  double d = 0;
  if (Tcl_GetDoubleFromObj(nullptr, obj, &d) != TCL_OK) Finding(what + ": not a double");
  return d;
}

std::int64_t IntOf(Tcl_Obj* obj, const std::string& what) {
  Tcl_WideInt w = 0;
  if (Tcl_GetWideIntFromObj(nullptr, obj, &w) != TCL_OK) Finding(what + ": not an integer");
  return w;
}

void ExpectEqual(double got, double want, const std::string& what) {
  if (!(got == want)) {
    char buf[128];
    std::snprintf(buf, sizeof buf, ": %.17g, expected %.17g", got, want);
    Finding(what + buf);
  }
}

// What a call on `elements` must raise before computing anything, if
// anything: LIMIT past the list limit, LENGTH at the first element whose
// length differs from element 0's.
bool CheckRefusals(int code, const std::vector<std::string>& elements, std::size_t n,
                   const char* what, const std::string& call) {
  if (n >= kFirstRefused) {
    ExpectError(code, "TCLVIMBRAE LIMIT", call);
    return true;
  }
  for (std::size_t i = 1; i < elements.size(); ++i) {
    if (elements[i].size() != elements[0].size()) {
      ExpectError(code, "TCLVIMBRAE LENGTH", call);
      const std::string prefix = std::string(what) + " " + std::to_string(i) + " is " +
                                 std::to_string(elements[i].size()) + " byte";
      if (Result().compare(0, prefix.size(), prefix) != 0) {
        Finding(call + ": message \"" + Result() + "\" does not start \"" + prefix + "\"");
      }
      return true;
    }
  }
  return false;
}

// The engine itself, with every kernel the CPU offers and every path, on
// the same sequences (as rows) or columns (column k counted weights[k]
// times), against the byte-by-byte count of the rows those make.
void CheckEveryKernel(const std::vector<std::string>& strings, tclvimbrae::Layout layout,
                      const std::vector<std::uint32_t>& weights) {
  using namespace tclvimbrae;
  const bool by_rows = layout == Layout::kRows;
  const std::size_t n = by_rows ? strings.size() : strings.empty() ? 0 : strings[0].size();
  const std::size_t length = by_rows ? (strings.empty() ? 0 : strings[0].size()) : strings.size();
  std::vector<std::string> rows(n);
  for (std::size_t k = 0; k < length; ++k)
    for (std::uint32_t c = 0; c < (weights.empty() ? 1 : weights[k]); ++c)
      for (std::size_t j = 0; j < n; ++j) rows[j] += by_rows ? strings[j][k] : strings[k][j];
  const std::vector<std::string_view> views(strings.begin(), strings.end());
  const AlignmentView view{views, n, length, layout};
  for (const Kernel kernel : AvailableKernels()) {
    for (int way = 0; way < 3; ++way) {
      CountOptions options;
      options.kernel = kernel;
      options.path = way == 0 ? CountPath::kBytes : CountPath::kPlanes;
      options.by_hand = way != 2;
      PairTriangle t(n, std::pmr::get_default_resource());
      std::vector<std::size_t> residues(n);
      CountPairs(view, weights, residues, t, std::pmr::get_default_resource(), options);
      for (std::size_t a = 0; a < n; ++a) {
        const std::string at = std::string("engine, kernel ") + KernelName(kernel) + " way " +
                               std::to_string(way) + " sequence " + std::to_string(a);
        if (residues[a] != Residues(rows[a])) Finding(at + ": residue count");
        for (std::size_t b = a + 1; b < n; ++b) {
          const Counts c = CountPair(rows[a], rows[b]);
          if (t.at(a, b).identical != c.identical || t.at(a, b).aligned != c.aligned)
            Finding(at + " pair with " + std::to_string(b));
        }
      }
    }
  }
}

void CheckPairwise2(int code, const std::vector<std::string>& seqs) {
  const std::string call = "Ccode_Pairwise2";
  if (CheckRefusals(code, seqs, seqs.size(), "sequence", call)) return;
  if (code != TCL_OK) Finding(call + ": error " + Result());
  const std::size_t n = seqs.size();
  CheckEveryKernel(seqs, tclvimbrae::Layout::kRows, {});
  const std::vector<Tcl_Obj*> cells = Cells(n * n, call);
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = 0; b < n; ++b) {
      double want = 100.0;
      if (a != b) {
        const Counts c = CountPair(seqs[a], seqs[b]);
        want = c.aligned == 0
                   ? 0.0
                   : static_cast<double>(c.identical) * 100.0 / static_cast<double>(c.aligned);
      }
      const std::string at = call + " cell " + std::to_string(a) + "," + std::to_string(b);
      ExpectEqual(DoubleOf(cells[a * n + b], at), want, at);
    }
  }
}

void CheckPairwise(int code, const std::vector<std::string>& seqs) {
  const std::string call = "Ccode_Pairwise";
  if (CheckRefusals(code, seqs, seqs.size(), "sequence", call)) return;
  if (code != TCL_OK) Finding(call + ": error " + Result());
  const std::size_t n = seqs.size();
  const std::vector<Tcl_Obj*> cells = Cells(n * n, call);
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = 0; b < n; ++b) {
      const std::string at = call + " record " + std::to_string(a) + "," + std::to_string(b);
      Tcl_Size count = 0;
      Tcl_Obj** fields = nullptr;
      if (Tcl_ListObjGetElements(nullptr, cells[a * n + b], &count, &fields) != TCL_OK ||
          count != 4) {
        Finding(at + ": not a record of four fields");
      }
      const std::size_t ra = Residues(seqs[a]);
      const std::size_t rb = Residues(seqs[b]);
      const std::uint64_t identical = CountPair(seqs[a], seqs[b]).identical;
      const std::size_t shorter = ra < rb ? ra : rb;
      const double fraction =
          shorter == 0 ? 0.0 : static_cast<double>(identical) / static_cast<double>(shorter);
      const double ratio = ra == 0 && rb == 0 ? 0.0
                           : ra < rb          ? static_cast<double>(ra) / static_cast<double>(rb)
                                              : static_cast<double>(rb) / static_cast<double>(ra);
      ExpectEqual(DoubleOf(fields[0], at), fraction, at + " fraction");
      if (IntOf(fields[1], at) != static_cast<std::int64_t>(ra) ||
          IntOf(fields[2], at) != static_cast<std::int64_t>(rb)) {
        Finding(at + ": residue counts " + std::string(StringOf(cells[a * n + b])));
      }
      ExpectEqual(DoubleOf(fields[3], at), ratio, at + " ratio");
    }
  }
}

// A bootstrap replicate cannot be predicted, but its shape can: N x N, a
// zero diagonal, symmetric, every distance in [0, 1]. When all columns are
// the same, every replicate is the alignment itself, and the distances are
// known.
void CheckBootstrap(int code, const std::vector<std::string>& columns) {
  const std::string call = "Ccode_DoBootstrap";
  if (columns.empty()) {
    if (code != TCL_OK || Result() != "") Finding(call + " of no column: " + Result());
    return;
  }
  const std::size_t n = columns[0].size();
  if (CheckRefusals(code, columns, n, "column", call)) return;
  if (code != TCL_OK) Finding(call + ": error " + Result());
  std::vector<std::uint32_t> weights(columns.size());
  for (std::size_t k = 0; k < weights.size(); ++k)
    weights[k] = static_cast<std::uint32_t>((k * 7 + columns[k].size()) % 4);
  CheckEveryKernel(columns, tclvimbrae::Layout::kColumns, weights);
  const std::vector<Tcl_Obj*> cells = Cells(n * n, call);
  bool uniform = true;
  for (const std::string& c : columns) uniform = uniform && c == columns[0];
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = 0; b < n; ++b) {
      const std::string at = call + " cell " + std::to_string(a) + "," + std::to_string(b);
      const double d = DoubleOf(cells[a * n + b], at);
      if (a == b) {
        ExpectEqual(d, 0.0, at);
        continue;
      }
      ExpectEqual(d, DoubleOf(cells[b * n + a], at), at + " (symmetry)");
      if (!(d >= 0.0 && d <= 1.0))
        Finding(at + ": " + std::string(StringOf(cells[a * n + b])) + " is out of [0, 1]");
      if (uniform) {
        const char x = columns[0][a];
        const char y = columns[0][b];
        // Row a is L copies of byte x: identical in all L places to a row
        // of the same residue, in none to any other.
        const double want = !IsGap(x) && x == y ? 0.0 : 1.0;
        ExpectEqual(d, want, at + " (uniform columns)");
      }
    }
  }
}

Tcl_Obj* Name(Objects& objs, const char* name) { return objs.Keep(Tcl_NewStringObj(name, -1)); }

constexpr const char* kCommands[] = {"Ccode_Pairwise2", "Ccode_Pairwise", "Ccode_DoBootstrap"};

// Builds the element objects of a list from the input.
//   header byte h: kind h >> 5, length h & 31 (31: two more bytes follow)
//   kinds 0-3: a string of that many input bytes (a pure string)
//         4: an integer          5: a double (its string made by Tcl)
//         6: a nested list of short strings
//         7: an earlier element again (the same object)
// With `equal`, string elements are cut or padded with '.' to the length
// of the first element, so that most inputs pass the length check.
std::vector<Tcl_Obj*> MakeElements(Input& in, Objects& objs, bool equal, std::size_t maxLength) {
  std::vector<Tcl_Obj*> elems;
  std::size_t first = 0;
  const std::size_t count = in.Byte() % (kMaxElements + 1);
  for (std::size_t i = 0; i < count && !in.empty(); ++i) {
    const std::uint8_t h = in.Byte();
    const int kind = h >> 5;
    std::size_t length = h & 31;
    if (length == 31) length = (static_cast<std::size_t>(in.Byte()) << 8 | in.Byte());
    length = std::min(length, maxLength);
    if (kind <= 3) {
      std::string s(in.Bytes(length));
      if (equal && !elems.empty()) s.resize(first, '.');
      if (elems.empty()) first = s.size();
      elems.push_back(objs.ExactString(s));
    } else if (kind == 4) {
      elems.push_back(objs.Keep(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(in.Word()))));
    } else if (kind == 5) {
      const std::uint64_t w = in.Word();
      double d = 0;
      std::memcpy(&d, &w, sizeof d);
      elems.push_back(objs.Keep(Tcl_NewDoubleObj(d)));
    } else if (kind == 6) {
      std::vector<Tcl_Obj*> parts;
      for (std::size_t k = 0; k < (length % 4); ++k) {
        const std::string_view part = in.Bytes(in.Byte() % 8);
        parts.push_back(Tcl_NewStringObj(part.data(), static_cast<int>(part.size())));
      }
      elems.push_back(objs.Keep(Tcl_NewListObj(static_cast<int>(parts.size()), parts.data())));
    } else if (!elems.empty()) {
      elems.push_back(elems[length % elems.size()]);
    }
  }
  return elems;
}

void FuzzCommand(Input& in, int command, int form) {
  Objects objs;
  std::vector<Tcl_Obj*> objv{Name(objs, kCommands[command])};
  const bool bootstrap = command == 2;
  Tcl_Obj* list = nullptr;
  switch (form) {
    case 0:  // no argument
      if (Call(objv) != TCL_ERROR || ErrorCode() != "TCL WRONGARGS") {
        Finding(std::string(kCommands[command]) + " with no argument: " + Result());
      }
      return;
    case 1: {  // the list as raw text
      std::string_view text = in.Rest();
      list = objs.Keep(Tcl_NewStringObj(text.data(), static_cast<int>(text.size())));
      break;
    }
    case 2: {  // more elements than a result can hold, all one empty object
      if (!kRefusalsAffordable) return;
      const std::size_t n = kFirstRefused + (in.Byte() << 8 | in.Byte()) % 8192;
      if (bootstrap) {
        std::vector<Tcl_Obj*> columns{objs.ExactString(std::string(n, 'A'))};
        for (int k = in.Byte() % 4; k > 0; --k) {
          columns.push_back(objs.ExactString(std::string(in.Byte() % 2 ? n : 3, 'B')));
        }
        list = objs.Keep(Tcl_NewListObj(static_cast<int>(columns.size()), columns.data()));
      } else {
        std::vector<Tcl_Obj*> elems(n, objs.ExactString(""));
        list = objs.Keep(Tcl_NewListObj(static_cast<int>(n), elems.data()));
      }
      break;
    }
    default: {  // element objects; form 3 keeps the lengths as they come
      const std::size_t maxLength = bootstrap ? kMaxBootstrapSequences : 4096;
      std::vector<Tcl_Obj*> elems = MakeElements(in, objs, form != 3, maxLength);
      list = objs.Keep(Tcl_NewListObj(static_cast<int>(elems.size()), elems.data()));
      break;
    }
  }
  std::vector<std::string> elements;
  const bool isList = ElementsOf(list, elements);
  // Keep the work of a raw-text input bounded as well.
  if (isList && form == 1) {
    if (!bootstrap && elements.size() > kMaxElements && elements.size() < kFirstRefused) return;
    if (bootstrap && !elements.empty() && elements[0].size() > kMaxBootstrapSequences &&
        elements[0].size() < kFirstRefused) {
      return;
    }
  }
  objv.push_back(list);
  // Further arguments are ignored.
  for (int k = in.Byte() % 3 == 2 ? 2 : 0; k > 0; --k) objv.push_back(objs.ExactString("x"));
  const int code = Call(objv);
  if (!isList) {
    ExpectError(code, "TCL VALUE LIST", kCommands[command]);
    return;
  }
  switch (command) {
    case 0:
      CheckPairwise2(code, elements);
      break;
    case 1:
      CheckPairwise(code, elements);
      break;
    default:
      CheckBootstrap(code, elements);
      break;
  }
}

// ::tclvimbrae::seed with 0 to 2 arguments; with one, the same seed must
// give the same replicate twice.
void FuzzSeed(Input& in) {
  Objects objs;
  std::vector<Tcl_Obj*> objv{Name(objs, "::tclvimbrae::seed")};
  const int args = in.Byte() % 4 == 3 ? 0 : in.Byte() % 4 == 3 ? 2 : 1;
  for (int k = 0; k < args; ++k) objv.push_back(objs.ExactString(in.Bytes(in.Byte() % 24)));
  const int code = Call(objv);
  if (args != 1) {
    ExpectError(code, "TCL WRONGARGS", "::tclvimbrae::seed");
    return;
  }
  Tcl_Obj* copy = objs.Keep(Tcl_DuplicateObj(objv[1]));
  Tcl_WideInt value = 0;
  if (Tcl_GetWideIntFromObj(nullptr, copy, &value) != TCL_OK) {
    if (code != TCL_ERROR) Finding("::tclvimbrae::seed {" + Result() + "}: accepted a non-integer");
    return;
  }
  if (code != TCL_OK || Result() != "") Finding("::tclvimbrae::seed: " + Result());
  std::vector<Tcl_Obj*> columns;
  const std::size_t n = 2 + in.Byte() % 6;
  for (int k = 1 + in.Byte() % 8; k > 0; --k) {
    std::string column(in.Bytes(n));
    column.resize(n, '.');
    columns.push_back(objs.ExactString(column));
  }
  std::vector<Tcl_Obj*> boot{
      Name(objs, "Ccode_DoBootstrap"),
      objs.Keep(Tcl_NewListObj(static_cast<int>(columns.size()), columns.data()))};
  if (Call(boot) != TCL_OK) Finding("Ccode_DoBootstrap after a seed: " + Result());
  const std::string first = Result();
  if (Call(objv) != TCL_OK || Call(boot) != TCL_OK) Finding("reseeding: " + Result());
  if (Result() != first) Finding("the same seed gave another replicate");
}

// The tree commands. ::tclvimbrae::nj on an n x n matrix from the input,
// now and then with a fault in one cell (a negative, a cell unlike its
// mirror, a non-zero diagonal, a word): a good matrix must give a tree whose
// every split ::tclvimbrae::supports finds once in the tree itself, a bad
// one the error for its first fault. ::tclvimbrae::supports on raw text:
// any outcome but a crash, a Newick or leaves error, or a tree that, given
// again as the reference, comes out the same.
void FuzzTrees(Input& in) {
  Objects objs;
  if (in.Byte() % 2 == 0) {
    const std::size_t n = in.Byte() % 12;
    std::vector<std::string> cells(n * n, "0");
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        const std::string value =
            std::to_string(in.Byte() % 16) + "." + std::to_string(in.Byte() % 10);
        cells[i * n + j] = cells[j * n + i] = value;
      }
    }
    const int fault = n == 0 ? 0 : in.Byte() % 8;
    const std::size_t at = n == 0 ? 0 : in.Byte() % (n * n);
    const std::size_t fi = n == 0 ? 0 : at / n, fj = n == 0 ? 0 : at % n;
    std::string want = "";
    if (fault == 1) {
      cells[at] = "-1";
      want = "TCLVIMBRAE MATRIX NEGATIVE";
    } else if (fault == 2 && fi != fj) {
      cells[at] = "99";
      want = "TCLVIMBRAE MATRIX SYMMETRY";
    } else if (fault == 3) {
      cells[fi * n + fi] = "0.5";
      want = "TCLVIMBRAE MATRIX DIAGONAL";
    } else if (fault == 4) {
      cells[at] = "x";
      want = "TCLVIMBRAE MATRIX NUMBER";
    }
    std::vector<Tcl_Obj*> elems;
    for (const std::string& cell : cells) elems.push_back(objs.ExactString(cell));
    std::vector<Tcl_Obj*> objv{
        Name(objs, "::tclvimbrae::nj"),
        objs.Keep(Tcl_NewListObj(static_cast<int>(elems.size()), elems.data()))};
    const int code = Call(objv);
    if (!want.empty()) {
      if (code != TCL_ERROR || ErrorCode().compare(0, 17, "TCLVIMBRAE MATRIX") != 0) {
        Finding("::tclvimbrae::nj with a fault: " + Result());
      }
      if (ErrorCode() != want)
        Finding("::tclvimbrae::nj: {" + ErrorCode() + "}, not {" + want + "}");
      return;
    }
    if (code != TCL_OK) Finding("::tclvimbrae::nj refused a good matrix: " + Result());
    const std::string tree = Result();
    if (n == 0) return;  // ";" is no tree to read
    Tcl_Obj* replicate = objs.ExactString(tree);
    std::vector<Tcl_Obj*> sup{Name(objs, "::tclvimbrae::supports"), objs.ExactString("-counts"),
                              objs.ExactString(tree), objs.Keep(Tcl_NewListObj(1, &replicate))};
    if (Call(sup) != TCL_OK) Finding("::tclvimbrae::supports of nj's tree: " + Result());
    // Every label (a number after ")") is 1.
    const std::string labelled = Result();
    for (std::size_t k = labelled.find(')'); k != std::string::npos;
         k = labelled.find(')', k + 1)) {
      if (k + 1 < labelled.size() && labelled[k + 1] != ':' && labelled[k + 1] != ';' &&
          labelled.compare(k + 1, 2, "1:") != 0) {
        Finding("a split of nj's tree not found in itself: " + labelled);
      }
    }
    return;
  }
  // The reference's length, and whether "--" ends the options before it.
  const std::size_t split = in.Byte();
  const bool ended = (split & 64) != 0;
  const std::string_view reference = in.Bytes(split % 64);
  const std::string_view replicates = in.Rest();
  std::vector<Tcl_Obj*> objv{Name(objs, "::tclvimbrae::supports")};
  if (ended) objv.push_back(objs.ExactString("--"));
  const std::size_t at = objv.size();  // where the reference goes
  objv.push_back(objs.ExactString(reference));
  objv.push_back(objs.ExactString(replicates));
  const int code = Call(objv);
  // The last two words are the trees, whatever they begin with, "--" before
  // them or not.
  if (code == TCL_OK) {
    // (The result is read back with "--" before it, which changes nothing.)
    const std::string first = Result();
    std::vector<Tcl_Obj*> again{objv[0], objs.ExactString("--"), objs.ExactString(first),
                                objv[at + 1]};
    if (Call(again) != TCL_OK || Result() != first) {
      Finding("::tclvimbrae::supports of its own result: " + Result() + " after " + first);
    }
    return;
  }
  const std::string got = ErrorCode();
  if (got != "TCLVIMBRAE NEWICK" && got != "TCLVIMBRAE LEAVES" &&
      got.compare(0, 14, "TCL VALUE LIST") != 0) {
    Finding("::tclvimbrae::supports: error {" + got + "} " + Result());
  }
}

// --- The distance commands ---------------------------------------------------

// Tcl_GetIndexFromObj's lookup, done here again: the index of the entry
// that `word` (up to its first NUL, as Tcl compares it) equals, or else
// is a prefix of no other; -1 for none.
int Lookup(std::string_view word, const std::vector<std::string>& names) {
  int found = -1;
  int prefixes = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == word) return static_cast<int>(i);
    if (names[i].compare(0, word.size(), word) == 0) {
      found = static_cast<int>(i);
      ++prefixes;
    }
  }
  return prefixes == 1 ? found : -1;
}

// What the options of a distance command ask for, or the error they give.
struct DistanceArgs {
  std::string error;  // the error code's start; empty when the words are good
  bool shorter = false;
  int correction = 0;  // none, poisson, kimura, jc
  std::bitset<256> gaps = std::bitset<256>().set('.');
  bool nocase = false;
};

// Reads the words after the command's name, the last of them the alignment:
// options while more than one word is left and the word may be an option's
// name (2 to 64 bytes beginning with "-"), "--" ending them.
DistanceArgs ParseDistanceArgs(const std::vector<std::string>& words) {
  static const std::vector<std::string> kOptions = {"-measure", "-correction", "-gaps", "-nocase"};
  static const std::vector<std::string> kMeasures = {"aligned", "shorter"};
  static const std::vector<std::string> kCorrections = {"none", "poisson", "kimura", "jc"};
  DistanceArgs args;
  std::size_t i = 0;
  const auto may_be_option = [](const std::string& w) {
    return w.size() >= 2 && w.size() <= 64 && w[0] == '-';
  };
  while (words.size() - i > 1 && may_be_option(words[i])) {
    if (words[i] == "--") {
      ++i;
      break;
    }
    const int option = Lookup(words[i], kOptions);
    if (option < 0) {
      args.error = "TCLVIMBRAE OPTION";
      return args;
    }
    if (option == 3) {
      args.nocase = true;
      ++i;
      continue;
    }
    if (words.size() - (i + 1) <= 1) {
      args.error = "TCLVIMBRAE OPTION";
      return args;
    }
    const std::string& value = words[++i];
    ++i;
    if (option == 2) {
      args.gaps.reset();
      for (const char c : value) args.gaps.set(static_cast<unsigned char>(c));
      continue;
    }
    const int index = value.empty() ? -1 : Lookup(value, option == 0 ? kMeasures : kCorrections);
    if (index < 0) {
      args.error = "TCLVIMBRAE OPTION";
      return args;
    }
    if (option == 0) {
      args.shorter = index == 1;
    } else {
      args.correction = index;
    }
  }
  if (words.size() - i != 1) args.error = "TCL WRONGARGS";
  return args;
}

// The corrections with the cap of 10, written out again.
double HarnessCorrected(int correction, double p) {
  double x = 1.0;
  double scale = 1.0;
  switch (correction) {
    case 0:
      return p;
    case 1:
      x = 1.0 - p;
      break;
    case 2:
      x = 1.0 - p - 0.2 * p * p;
      break;
    default:
      x = 1.0 - 4.0 / 3.0 * p;
      scale = 0.75;
      break;
  }
  if (!(x > 0.0)) return 10.0;
  const double d = -scale * std::log(x);
  return d > 10.0 ? 10.0 : d;
}

// Whether raw bytes x and y (neither a gap) match under the options.
bool Match(const DistanceArgs& args, unsigned char x, unsigned char y) {
  const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
  return x == y || (args.nocase && lower(x) >= 'a' && lower(x) <= 'z' && lower(x) == lower(y));
}

// The matrix a distance command must give for the alignment `strings`
// (sequences, or columns counted weights[k] times), cell by cell.
void CheckDistanceCells(const std::string& call, const DistanceArgs& args,
                        const std::vector<std::string>& strings, bool columns,
                        const std::vector<std::uint32_t>& weights) {
  const std::size_t n = columns ? strings[0].size() : strings.size();
  const std::size_t length = columns ? strings.size() : strings[0].size();
  const auto at = [&](std::size_t j, std::size_t k) {
    return static_cast<unsigned char>(columns ? strings[k][j] : strings[j][k]);
  };
  const auto weight = [&](std::size_t k) -> std::uint64_t { return columns ? weights[k] : 1; };
  std::vector<std::uint64_t> residues(n, 0);
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t k = 0; k < length; ++k)
      residues[j] += args.gaps.test(at(j, k)) ? 0 : weight(k);
  const std::vector<Tcl_Obj*> cells = Cells(n * n, call);
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = 0; b < n; ++b) {
      const std::string where = call + " cell " + std::to_string(a) + "," + std::to_string(b);
      if (a == b) {
        ExpectEqual(DoubleOf(cells[a * n + b], where), 0.0, where);
        continue;
      }
      std::uint64_t identical = 0, aligned = 0;
      for (std::size_t k = 0; k < length; ++k) {
        const unsigned char x = at(a, k), y = at(b, k);
        if (args.gaps.test(x) || args.gaps.test(y)) continue;
        aligned += weight(k);
        if (Match(args, x, y)) identical += weight(k);
      }
      const std::uint64_t shorter = std::min(residues[a], residues[b]);
      const double p =
          args.shorter
              ? (shorter == 0 ? 1.0
                              : 1.0 - static_cast<double>(identical) / static_cast<double>(shorter))
              : (aligned == 0 ? 1.0
                              : 1.0 - static_cast<double>(identical) * 100.0 /
                                          static_cast<double>(aligned) / 100.0);
      ExpectEqual(DoubleOf(cells[a * n + b], where), HarnessCorrected(args.correction, p), where);
    }
  }
}

// Whether the text holds all 256 bytes (no copy under rules of no gap and
// case significant can then keep "." apart).
bool HoldsEveryByte(const std::vector<std::string>& strings) {
  std::bitset<256> seen;
  for (const std::string& s : strings)
    for (const char c : s) seen.set(static_cast<unsigned char>(c));
  return seen.all();
}

// An option word, or a value word, from the input: whole, cut to a prefix
// (perhaps empty or ambiguous), or bytes of the input.
std::string Word(Input& in, const std::vector<std::string>& names) {
  const std::uint8_t h = in.Byte();
  const std::string& name = names[(h >> 2) % names.size()];
  switch (h & 3) {
    case 0:
      return name;
    case 1:
      return name.substr(0, (h >> 4) % (name.size() + 1));
    case 2:
      return std::string(in.Bytes(in.Byte() % 6));
    default:
      return name + std::string(in.Bytes(1));
  }
}

// ::tclvimbrae::distances or ::tclvimbrae::replicate with option words
// from the input (good ones, abbreviated ones, bad ones, values missing)
// and an alignment as the other commands get theirs; the outcome is
// checked against ParseDistanceArgs and the matrix computed here.
void FuzzDistances(Input& in) {
  static const std::vector<std::string> kOptions = {"-measure", "-correction", "-gaps", "-nocase",
                                                    "-"};
  static const std::vector<std::string> kValues = {"aligned", "shorter", "none",
                                                   "poisson", "kimura",  "jc"};
  Objects objs;
  const std::uint8_t flags = in.Byte();
  const bool replicate = flags & 1;
  const std::string call = replicate ? "::tclvimbrae::replicate" : "::tclvimbrae::distances";
  std::vector<Tcl_Obj*> objv{Name(objs, call.c_str())};
  std::vector<std::string> words;
  for (int k = (flags >> 1) % 6; k > 0 && !in.empty(); --k) {
    const std::uint8_t t = in.Byte();
    words.push_back(t % 4 == 3 ? std::string(in.Bytes(in.Byte() % 4)) : Word(in, kOptions));
    if (t & 4) words.push_back(t & 8 ? std::string(in.Bytes(in.Byte() % 5)) : Word(in, kValues));
  }
  Tcl_Obj* list = nullptr;
  if ((flags & 0x40) == 0) {
    const std::size_t maxLength = replicate ? kMaxBootstrapSequences : 1024;
    std::vector<Tcl_Obj*> elems = MakeElements(in, objs, (flags & 0x80) == 0, maxLength);
    list = objs.Keep(Tcl_NewListObj(static_cast<int>(elems.size()), elems.data()));
  }
  for (const std::string& w : words) objv.push_back(objs.ExactString(w));
  if (list != nullptr) objv.push_back(list);
  // The words after the name; the last is taken for the alignment.
  std::vector<std::string> all(words);
  if (list != nullptr) all.emplace_back("the list");
  const DistanceArgs args = ParseDistanceArgs(all);
  const Tcl_WideInt seed = static_cast<Tcl_WideInt>(in.Word());
  std::vector<Tcl_Obj*> seeding{Name(objs, "::tclvimbrae::seed"),
                                objs.Keep(Tcl_NewWideIntObj(seed))};
  if (Call(seeding) != TCL_OK) Finding("::tclvimbrae::seed: " + Result());
  const int code = Call(objv);
  if (!args.error.empty()) {
    ExpectError(code, args.error, call);
    return;
  }
  // The last word was read as the alignment: a list of elements.
  std::vector<std::string> elements;
  if (!ElementsOf(objv.back(), elements)) {
    ExpectError(code, "TCL VALUE LIST", call);
    return;
  }
  if (replicate && elements.empty()) {
    if (code != TCL_OK || Result() != "") Finding(call + " of no column: " + Result());
    return;
  }
  const std::size_t n = replicate ? elements[0].size() : elements.size();
  if (CheckRefusals(code, elements, n, replicate ? "column" : "sequence", call)) return;
  const bool plain = !args.nocase && args.gaps.count() == 1 && args.gaps.test('.');
  if (!plain && args.gaps.none() && !args.nocase && HoldsEveryByte(elements)) {
    ExpectError(code, "TCLVIMBRAE ALPHABET", call);
    return;
  }
  if (code != TCL_OK) Finding(call + ": error " + Result());
  if (n == 0) {
    if (Result() != "") Finding(call + " of no sequence: " + Result());
    return;
  }
  std::vector<std::uint32_t> weights;
  if (replicate) {
    tclvimbrae::Rng rng;
    rng.Seed(static_cast<std::uint64_t>(seed));
    weights.resize(elements.size());
    tclvimbrae::DrawWeights(rng, weights);
  }
  CheckDistanceCells(call, args, elements, replicate, weights);
}

// ::tclvimbrae::bootstrap on a small alignment from the input (now and then
// one sequence of another length, or a thread count out of range), with
// input-chosen replicates, seed, measure, correction and -counts, on one thread or two:
// a ragged alignment must give the LENGTH error, a bad thread count the
// OPTION error; otherwise the result must be the same text on the other
// thread count, with as many replicate trees, the same ones, and its labels
// those that ::tclvimbrae::supports gives for these trees.
void FuzzBootstrap(Input& in) {
  Objects objs;
  const std::size_t n = in.Byte() % 10;
  const std::size_t length = in.Byte() % 12;
  const std::uint8_t flags = in.Byte();
  const bool ragged = n > 1 && (flags & 7) == 0;
  std::vector<Tcl_Obj*> rows;
  for (std::size_t j = 0; j < n; ++j) {
    std::string row(in.Bytes(length));
    row.resize(ragged && j == n - 1 ? length + 1 : length, '.');
    rows.push_back(objs.ExactString(row));
  }
  const int threads = (flags & 8) ? 2 : 1;
  const std::string replicates = std::to_string(in.Byte() % 6);
  const std::string seed = std::to_string(static_cast<long long>(in.Word()));
  static const char* const kCorrections[] = {"none", "poisson", "kimura", "jc"};
  const char* correction = kCorrections[in.Byte() % 4];
  const bool bad_threads = (flags & 0x70) == 0x70;
  auto call = [&](int t) {
    std::vector<Tcl_Obj*> objv{Name(objs, "::tclvimbrae::bootstrap"),
                               objs.ExactString("-seed"),
                               objs.ExactString(seed),
                               objs.ExactString("-replicates"),
                               objs.ExactString(replicates),
                               objs.ExactString("-threads"),
                               objs.ExactString(bad_threads ? "0" : std::to_string(t)),
                               objs.ExactString("-trees"),
                               objs.ExactString("fuzzTrees")};
    if (flags & 0x10) objv.push_back(objs.ExactString("-counts"));
    if (flags & 0x20) {
      objv.push_back(objs.ExactString("-measure"));
      objv.push_back(objs.ExactString("aligned"));
    }
    objv.push_back(objs.ExactString("-correction"));
    objv.push_back(objs.ExactString(correction));
    objv.push_back(objs.ExactString("--"));
    objv.push_back(objs.Keep(Tcl_NewListObj(static_cast<int>(rows.size()), rows.data())));
    return Call(objv);
  };
  const int code = call(threads);
  if (bad_threads)
    return ExpectError(code, "TCLVIMBRAE OPTION", "::tclvimbrae::bootstrap -threads 0");
  if (ragged) return ExpectError(code, "TCLVIMBRAE LENGTH", "::tclvimbrae::bootstrap, ragged");
  if (code != TCL_OK) Finding("::tclvimbrae::bootstrap failed: " + Result());
  const std::string result = Result();
  Tcl_Obj* trees = Tcl_GetVar2Ex(g_interp, "fuzzTrees", nullptr, TCL_GLOBAL_ONLY);
  if (trees == nullptr) Finding("::tclvimbrae::bootstrap set no -trees variable");
  const std::string tree_text(StringOf(trees));
  Tcl_Size count = 0;
  if (Tcl_ListObjLength(nullptr, trees, &count) != TCL_OK || std::to_string(count) != replicates) {
    Finding("::tclvimbrae::bootstrap: " + std::to_string(count) + " trees for " + replicates);
  }
  Tcl_Obj* held = objs.Keep(Tcl_DuplicateObj(trees));
  if (call(3 - threads) != TCL_OK || Result() != result ||
      std::string(StringOf(Tcl_GetVar2Ex(g_interp, "fuzzTrees", nullptr, TCL_GLOBAL_ONLY))) !=
          tree_text) {
    Finding("::tclvimbrae::bootstrap differs on " + std::to_string(3 - threads) +
            " threads: " + Result() + " after " + result);
  }
  if (n == 0) {
    if (result != ";") Finding("::tclvimbrae::bootstrap of no sequence: " + result);
    return;
  }
  std::vector<Tcl_Obj*> sup{Name(objs, "::tclvimbrae::supports")};
  if (flags & 0x10) sup.push_back(objs.ExactString("-counts"));
  sup.push_back(objs.ExactString("--"));
  sup.push_back(objs.ExactString(result));
  sup.push_back(held);
  if (Call(sup) != TCL_OK || Result() != result) {
    Finding("::tclvimbrae::supports of the replicate trees: " + Result() + ", not " + result);
  }
}

// The neighbour commands on a small alignment from the input, over the
// letters "AB.C" (so that identities repeat and fall on thresholds), with
// a threshold, measure, row range and method from the input, on one to
// three threads: the result must be what the pairs counted here give, and
// the same text on another thread count.
struct NeighbourTruth {
  std::vector<std::vector<std::pair<std::size_t, double>>> lists;
  std::vector<std::size_t> residues;
};

NeighbourTruth CountNeighbourPairs(const std::vector<std::string>& rows, bool shorter,
                                   double least) {
  const std::size_t n = rows.size();
  NeighbourTruth t;
  t.lists.resize(n);
  for (const std::string& r : rows) {
    std::size_t count = 0;
    for (const char c : r) count += c != '.';
    t.residues.push_back(count);
  }
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = 0; b < n; ++b) {
      if (a == b) continue;
      std::uint32_t identical = 0, aligned = 0;
      for (std::size_t k = 0; k < rows[a].size(); ++k) {
        if (rows[a][k] == '.' || rows[b][k] == '.') continue;
        ++aligned;
        identical += rows[a][k] == rows[b][k];
      }
      const std::size_t m = shorter ? std::min(t.residues[a], t.residues[b]) : aligned;
      const double id = m == 0 ? 0.0 : static_cast<double>(identical) / static_cast<double>(m);
      if (id >= least) t.lists[a].emplace_back(b, id);
    }
  }
  return t;
}

std::vector<std::size_t> NumberedByFirst(const std::vector<std::size_t>& key) {
  std::vector<std::size_t> out, seen(key.size(), SIZE_MAX);
  std::size_t next = 0;
  for (const std::size_t k : key) {
    if (seen[k] == SIZE_MAX) seen[k] = next++;
    out.push_back(seen[k]);
  }
  return out;
}

std::vector<std::size_t> SingleClusters(const NeighbourTruth& t) {
  const std::size_t n = t.lists.size();
  std::vector<std::size_t> comp(n, SIZE_MAX);
  for (std::size_t s = 0; s < n; ++s) {
    if (comp[s] != SIZE_MAX) continue;
    std::vector<std::size_t> stack{s};
    comp[s] = s;
    while (!stack.empty()) {
      const std::size_t x = stack.back();
      stack.pop_back();
      for (const auto& [y, id] : t.lists[x]) {
        if (comp[y] == SIZE_MAX) {
          comp[y] = s;
          stack.push_back(y);
        }
      }
    }
  }
  return NumberedByFirst(comp);
}

std::vector<std::size_t> GreedyClusters(const NeighbourTruth& t, bool longest) {
  const std::size_t n = t.lists.size();
  std::vector<std::size_t> order(n), reps, owner(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  if (longest) {
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return t.residues[x] > t.residues[y]; });
  }
  for (const std::size_t i : order) {
    owner[i] = i;
    bool joined = false;
    for (const std::size_t r : reps) {
      for (const auto& e : t.lists[i]) {
        if (e.first == r) joined = true;
      }
      if (joined) {
        owner[i] = r;
        break;
      }
    }
    if (!joined) reps.push_back(i);
  }
  return NumberedByFirst(owner);
}

std::vector<double> Henikoff(const std::vector<std::string>& rows) {
  const std::size_t n = rows.size(), length = n == 0 ? 0 : rows[0].size();
  std::vector<double> w(n, 0.0);
  for (std::size_t c = 0; c < length; ++c) {
    std::size_t count[256] = {};
    for (const std::string& r : rows) ++count[static_cast<unsigned char>(r[c])];
    std::size_t distinct = 0;
    for (std::size_t x = 0; x < 256; ++x) distinct += x != '.' && count[x] != 0;
    for (std::size_t j = 0; j < n; ++j) {
      const auto x = static_cast<unsigned char>(rows[j][c]);
      if (x != '.') w[j] += 1.0 / static_cast<double>(distinct * count[x]);
    }
  }
  double total = 0.0;
  for (const double x : w) total += x;
  for (double& x : w) x = total == 0.0 ? 0.0 : x * static_cast<double>(n) / total;
  return w;
}

// The numbers of a flat list, or a finding.
std::vector<double> NumbersOf(Tcl_Obj* list, const std::string& what) {
  Tcl_Size count = 0;
  Tcl_Obj** elems = nullptr;
  if (Tcl_ListObjGetElements(nullptr, list, &count, &elems) != TCL_OK) Finding(what + ": no list");
  std::vector<double> out;
  for (Tcl_Size i = 0; i < count; ++i) {
    double v = 0;
    if (Tcl_GetDoubleFromObj(nullptr, elems[i], &v) != TCL_OK) Finding(what + ": not a number");
    out.push_back(v);
  }
  return out;
}

void FuzzNeighbours(Input& in) {
  Objects objs;
  const std::size_t n = in.Byte() % 13;
  const std::size_t length = in.Byte() % 14;
  const std::uint8_t flags = in.Byte();
  std::vector<std::string> rows;
  std::vector<Tcl_Obj*> elems;
  for (std::size_t j = 0; j < n; ++j) {
    std::string row;
    for (std::size_t k = 0; k < length; ++k) row.push_back("AB.C"[in.Byte() % 4]);
    rows.push_back(row);
    elems.push_back(objs.ExactString(row));
  }
  static const char* const kMins[] = {
      "0", "0.5", "0.8", "1", "0.75", "0.6666666666666666", "0.3333333333333333", "0.25"};
  const char* min = kMins[in.Byte() % 8];
  const bool shorter = flags & 1;
  const int command = (flags >> 1) % 3;
  const std::uint8_t choice = in.Byte();
  const std::size_t first = n == 0 ? 0 : in.Byte() % (n + 1);
  const std::size_t last = first + (n - first == 0 ? 0 : in.Byte() % (n - first + 1));
  const int threads = 1 + (flags >> 3) % 3;
  std::vector<std::string> words;
  std::string name;
  if (command == 0) {
    name = "::tclvimbrae::neighbours";
    if (choice & 1) words.push_back("-counts");
    if (choice & 2) {
      words.push_back("-rows");
      words.push_back(std::to_string(first) + " " + std::to_string(last));
    }
  } else if (command == 1) {
    name = "::tclvimbrae::clusters";
    words.insert(words.end(), {"-linkage", choice & 1 ? "greedy" : "single"});
    words.insert(words.end(), {"-order", choice & 2 ? "longest" : "given"});
  } else {
    name = "::tclvimbrae::weights";
    static const char* const kMethods[] = {"identity", "cluster", "henikoff"};
    words.insert(words.end(), {"-method", kMethods[choice % 3]});
  }
  words.insert(words.end(), {"-min", min, "-measure", shorter ? "shorter" : "aligned"});
  auto call = [&](int t) {
    std::vector<Tcl_Obj*> objv{Name(objs, name.c_str())};
    for (const std::string& w : words) objv.push_back(objs.ExactString(w));
    objv.push_back(objs.ExactString("-threads"));
    objv.push_back(objs.ExactString(std::to_string(t)));
    objv.push_back(objs.Keep(Tcl_NewListObj(static_cast<int>(elems.size()), elems.data())));
    return Call(objv);
  };
  if (call(threads) != TCL_OK) Finding(name + " failed: " + Result());
  Tcl_Obj* result = objs.Keep(Tcl_GetObjResult(g_interp));
  const std::string text = Result();
  if (call(threads % 3 + 1) != TCL_OK || Result() != text) {
    Finding(name + " differs on another thread count: " + Result() + " after " + text);
  }
  const double least = std::strtod(min, nullptr);
  const NeighbourTruth t = CountNeighbourPairs(rows, shorter, least);
  std::vector<double> want;
  if (command == 0) {
    const bool counts = choice & 1;
    const std::size_t f = (choice & 2) ? first : 0, l = (choice & 2) ? last : n;
    Tcl_Size count = 0;
    Tcl_Obj** got = nullptr;
    if (Tcl_ListObjGetElements(nullptr, result, &count, &got) != TCL_OK ||
        static_cast<std::size_t>(count) != l - f) {
      Finding(name + ": " + std::to_string(count) + " elements for rows " + std::to_string(f) +
              ".." + std::to_string(l));
    }
    for (std::size_t a = f; a < l; ++a) {
      std::vector<double> row;
      if (counts) {
        row.push_back(static_cast<double>(t.lists[a].size()));
      } else {
        for (const auto& [j, id] : t.lists[a]) {
          row.push_back(static_cast<double>(j));
          row.push_back(id);
        }
      }
      if (NumbersOf(got[a - f], name) != row) {
        Finding(name + " row " + std::to_string(a) + ": " + std::string(StringOf(got[a - f])));
      }
    }
    return;
  }
  if (command == 1) {
    for (const std::size_t c : (choice & 1) ? GreedyClusters(t, choice & 2) : SingleClusters(t)) {
      want.push_back(static_cast<double>(c));
    }
  } else if (choice % 3 == 2) {
    want = Henikoff(rows);
  } else if (choice % 3 == 0) {
    for (const auto& l : t.lists) want.push_back(1.0 / static_cast<double>(1 + l.size()));
  } else {
    const std::vector<std::size_t> labels = SingleClusters(t);
    std::vector<std::size_t> sizes(n, 0);
    for (const std::size_t c : labels) ++sizes[c];
    for (const std::size_t c : labels) want.push_back(1.0 / static_cast<double>(sizes[c]));
  }
  if (NumbersOf(result, name) != want) Finding(name + ": " + text);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** argv) {
  Tcl_FindExecutable((*argv)[0]);
  g_interp = Tcl_CreateInterp();
  if (Tclvimbrae_Init(g_interp) != TCL_OK) {
    std::fprintf(stderr, "Tclvimbrae_Init: %s\n", Tcl_GetStringResult(g_interp));
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::uint8_t op = in.Byte();
  const int command = op & 3;
  if (op >> 5 == 7) {
    FuzzTrees(in);
  } else if (op >> 5 == 6 && command == 3) {
    FuzzBootstrap(in);
  } else if (op >> 5 == 6) {
    FuzzDistances(in);
  } else if (op >> 5 == 5 && command == 3) {
    FuzzNeighbours(in);
  } else if (command == 3) {
    FuzzSeed(in);
  } else {
    // Forms: 0 no argument, 1 raw text, 2 too many, 3 lengths as they come,
    // 4-7 lengths made equal.
    FuzzCommand(in, command, (op >> 2) & 7);
  }
  Tcl_ResetResult(g_interp);
  return 0;
}
