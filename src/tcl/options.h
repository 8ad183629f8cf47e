// How every command of the package reads its options: one table of rows
// {name, what its value is, how it is read} a command, looked up by name
// (a unique abbreviation will do, as in Tcl's own commands), the options
// every alignment command shares defined once, and one error code and
// message form for every fault.
//
// The grammar, the same for every command:
//
//   command ?option ?value?? ... ?--? argument ...
//
// Options come first. An argument is read as an option while it begins
// with "-" and more arguments follow it than the command's fewest; "--"
// ends the options. An argument that begins with "-" but names no option
// is the first of the command's own arguments when what is left can all
// be those (a sequence list may begin with "-"), and the "bad option"
// error otherwise. An option's value is the argument after it, and may not
// be one of the command's fewest arguments. Every fault is TCLVIMBRAE
// OPTION:
//   bad option "-x": must be -a, -b, or -c
//   option -a needs a value
//   bad value "v" for -a: must be ...
// and too few or too many arguments Tcl's own "wrong # args" (TCL
// WRONGARGS).
#ifndef TCLVIMBRAE_TCL_OPTIONS_H
#define TCLVIMBRAE_TCL_OPTIONS_H

#include <cstddef>
#include <span>

#include "core/counting/text_bytes.h"
#include "core/distances/pair_values.h"
#include "tcl/releases.h"

namespace tclvimbrae {

// The name of an option and what its value is (nullptr for an option that
// takes none), as the lookup and the messages see it. `name` comes first:
// Tcl_GetIndexFromObjStruct reads it at the start of each row.
struct OptionName {
  const char* name;
  const char* value;
};

// One row of a command's option table: the option and how its value (or,
// for a flag, nullptr) is read into the command's options O. `read`
// returns TCL_OK, or TCL_ERROR with the error set (BadValue).
template <typename O>
struct OptionRow : OptionName {
  int (*read)(Tcl_Interp* interp, const OptionName& option, Tcl_Obj* value, O& out);
};

// How many arguments a command takes after its options, and how they are
// written in its "wrong # args" message.
struct CommandArguments {
  int fewest;
  int most;
  const char* usage;  // e.g. "?options? sequences ?names?"
};

namespace options_detail {

// The table as the scan sees it: rows of `stride` bytes from `first`, each
// beginning with its OptionName.
struct TableView {
  const OptionName* first;
  std::size_t stride;
  std::size_t count;
  const OptionName& operator[](std::size_t k) const noexcept {
    return *reinterpret_cast<const OptionName*>(reinterpret_cast<const char*>(first) + k * stride);
  }
};

// Reads the options of objv[1..]: `set(k, value)` for the option in row k,
// value nullptr for a flag. `first` becomes the index of the command's
// first argument.
template <typename Set>
int Scan(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], const TableView& table,
         const CommandArguments& arguments, int& first, Set&& set);

// Finds the row of objv[i] (a name, or a unique abbreviation of one):
// its index, or -1.
int Lookup(Tcl_Obj* word, const TableView& table) noexcept;
// The "bad option" error, the names of the table listed.
int UnknownOption(Tcl_Interp* interp, Tcl_Obj* word, const TableView& table);
// The "needs a value" error.
int MissingValue(Tcl_Interp* interp, const OptionName& option);
// Whether `word` may be an option's name: it has a string (a pure list or
// number, such as a sequence list built by a script, is never one and is
// not made into a string), short, beginning with "-".
bool MayBeOption(Tcl_Obj* word) noexcept;
// Whether `word` is "--".
bool EndsOptions(Tcl_Obj* word) noexcept;
int WrongArguments(Tcl_Interp* interp, Tcl_Obj* const objv[], const CommandArguments& arguments);

template <typename Set>
int Scan(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], const TableView& table,
         const CommandArguments& arguments, int& first, Set&& set) {
  int i = 1;
  while (objc - i > arguments.fewest && MayBeOption(objv[i])) {
    if (EndsOptions(objv[i])) {
      ++i;
      break;
    }
    const int k = Lookup(objv[i], table);
    if (k < 0) {
      if (objc - i <= arguments.most) break;  // the command's own arguments
      return UnknownOption(interp, objv[i], table);
    }
    const OptionName& option = table[static_cast<std::size_t>(k)];
    Tcl_Obj* value = nullptr;
    if (option.value != nullptr) {
      if (objc - (i + 1) <= arguments.fewest) return MissingValue(interp, option);
      value = objv[++i];
    }
    if (set(static_cast<std::size_t>(k), value) != TCL_OK) return TCL_ERROR;
    ++i;
  }
  first = i;
  if (objc - i < arguments.fewest || objc - i > arguments.most) {
    return WrongArguments(interp, objv, arguments);
  }
  return TCL_OK;
}

}  // namespace options_detail

// Reads the options of objv[1..] by `rows` into out (whose fields hold the
// command's defaults), and checks that the arguments left are as many as
// `arguments` says; `first` becomes the index of the first of them. An
// option given twice takes its last value.
template <typename O>
int ReadOptions(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[],
                std::span<const OptionRow<O>> rows, const CommandArguments& arguments, O& out,
                int& first) {
  const options_detail::TableView table{rows.data(), sizeof(OptionRow<O>), rows.size()};
  return options_detail::Scan(
      interp, objc, objv, table, arguments, first,
      [&](std::size_t k, Tcl_Obj* value) { return rows[k].read(interp, rows[k], value, out); });
}

// --- Reading values ---------------------------------------------------------

// The "bad value" error: `bad value "v" for -a: must be <must>`.
int BadValue(Tcl_Interp* interp, const OptionName& option, Tcl_Obj* value, const char* must);

// Reads one of `names` (nullptr-ended; a unique abbreviation will do) into
// index, or the "bad value" error listing them.
int ReadName(Tcl_Interp* interp, const OptionName& option, Tcl_Obj* value,
             const char* const names[], int& index);

// Reads an integer from lo to hi, or the "bad value" error.
int ReadInteger(Tcl_Interp* interp, const OptionName& option, Tcl_Obj* value, Tcl_WideInt lo,
                Tcl_WideInt hi, Tcl_WideInt& out);

// Reads a -measure value (aligned or shorter).
int ReadMeasure(Tcl_Interp* interp, const OptionName& option, Tcl_Obj* value, DistanceMeasure& out);
// Reads a -correction value (none, poisson, kimura or jc).
int ReadCorrection(Tcl_Interp* interp, const OptionName& option, Tcl_Obj* value, Correction& out);
// Reads a -gaps value: every byte of it a gap, and no other.
void ReadGaps(Tcl_Obj* value, TextRules& rules) noexcept;
// Reads a -progress value: a command prefix (a list; empty: none), or the
// "bad value" error.
int ReadCommandPrefix(Tcl_Interp* interp, const OptionName& option, Tcl_Obj* value, Tcl_Obj*& out);

// --- The options the alignment commands share ---------------------------------

// What the shared options set. A command's options derive from it, and the
// command states its own defaults.
struct AlignmentOptions {
  explicit AlignmentOptions(DistanceChoice default_choice) noexcept : choice(default_choice) {}
  DistanceChoice choice;        // -measure, -correction
  TextRules text;               // -gaps, -nocase
  Tcl_WideInt threads = 0;      // -threads (0: every core the process may use)
  Tcl_Obj* progress = nullptr;  // -progress, a command prefix (or none)
};

// The most threads a command may be asked for.
inline constexpr Tcl_WideInt kMostThreads = 1024;

// The rows of the shared options, for any options O derived from
// AlignmentOptions: a command's table names the ones it takes.
template <typename O>
struct SharedOptions {
  static int Measure(Tcl_Interp* interp, const OptionName& o, Tcl_Obj* v, O& out) {
    return ReadMeasure(interp, o, v, out.choice.measure);
  }
  static int CorrectionOf(Tcl_Interp* interp, const OptionName& o, Tcl_Obj* v, O& out) {
    return ReadCorrection(interp, o, v, out.choice.correction);
  }
  static int Gaps(Tcl_Interp*, const OptionName&, Tcl_Obj* v, O& out) {
    ReadGaps(v, out.text);
    return TCL_OK;
  }
  static int Nocase(Tcl_Interp*, const OptionName&, Tcl_Obj*, O& out) {
    out.text.nocase = true;
    return TCL_OK;
  }
  static int Threads(Tcl_Interp* interp, const OptionName& o, Tcl_Obj* v, O& out) {
    return ReadInteger(interp, o, v, 1, kMostThreads, out.threads);
  }
  static int Progress(Tcl_Interp* interp, const OptionName& o, Tcl_Obj* v, O& out) {
    return ReadCommandPrefix(interp, o, v, out.progress);
  }

  static constexpr OptionRow<O> kMeasure{{"-measure", "aligned|shorter"}, Measure};
  static constexpr OptionRow<O> kCorrection{{"-correction", "none|poisson|kimura|jc"},
                                            CorrectionOf};
  static constexpr OptionRow<O> kGaps{{"-gaps", "chars"}, Gaps};
  static constexpr OptionRow<O> kNocase{{"-nocase", nullptr}, Nocase};
  static constexpr OptionRow<O> kThreads{{"-threads", "n"}, Threads};
  static constexpr OptionRow<O> kProgress{{"-progress", "command"}, Progress};
};

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_TCL_OPTIONS_H
