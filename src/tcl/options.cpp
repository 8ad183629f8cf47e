// The option layer's lookup, its messages and the readers of the values
// the commands share (see options.h).
#include "tcl/options.h"

#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "tcl/errors.h"

namespace tclvimbrae {
namespace {

// The longest word that is looked up as an option's name.
constexpr Tcl_Size kLongestName = 64;

// "a, b, or c" (Tcl's way of listing what a value must be), from `count`
// names given by name(k), each with `prefix` before it.
template <typename Name>
std::string Listed(std::size_t count, Name&& name) {
  std::string out;
  for (std::size_t k = 0; k < count; ++k) {
    // Two names give "a or b" with no comma; three or more give "a, b, or c"; a single name stands
    // alone.
    if (k > 0) out += count > 2 ? ", " : " ";
    if (k > 0 && k + 1 == count) out += "or ";
    out += name(k);
  }
  return out;
}

// The row whose name is `word` or begins with it (the only one that does),
// or -1.
template <typename Name>
int Find(std::string_view word, std::size_t count, Name&& name) noexcept {
  int found = -1;
  for (std::size_t k = 0; k < count; ++k) {
    const std::string_view candidate = name(k);
    // An exact match ends the search at once, so a name that also begins a later name can still be
    // chosen.
    if (candidate == word) return static_cast<int>(k);
    // substr stops at the candidate's end, so a word longer than the candidate never matches. An
    // empty word matches every row.
    if (candidate.substr(0, word.size()) == word) {
      if (found >= 0) return -1;  // ambiguous
      found = static_cast<int>(k);
    }
  }
  return found;
}

// The view borrows the object's own string: it holds only while the object lives and keeps that
// string.
std::string_view StringView(Tcl_Obj* obj) noexcept {
  Tcl_Size length = 0;
  const char* bytes = Tcl_GetStringFromObj(obj, &length);
  return {bytes, static_cast<std::size_t>(length)};
}

// At most the first 60 bytes of a value, for messages (whole characters:
// a cut never splits one).
std::string Shown(Tcl_Obj* value) {
  const std::string_view text = StringView(value);
  if (text.size() <= 60) return std::string(text);
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to a character's
  // first byte: with a three-byte character at bytes 59 to 61, text[60] is a continuation and 59
  // bytes are kept.
  std::size_t cut = 60;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

int OptionError(Tcl_Interp* interp, const std::string& message) {
  return Fail(interp, Tcl_NewStringObj(message.data(), static_cast<Tcl_Size>(message.size())),
              "OPTION");
}

}  // namespace

namespace options_detail {

bool MayBeOption(Tcl_Obj* word) noexcept {
  // Looks at the string only if the value already has one, so a large list or number is not turned
  // into text just to be tested. A lone "-" is too short to count.
  return word->bytes != nullptr && word->length >= 2 && word->length <= kLongestName &&
         word->bytes[0] == '-';
}

bool EndsOptions(Tcl_Obj* word) noexcept {
  // Reads bytes without a null check, so the word must already have its string, which MayBeOption
  // tests.
  return word->length == 2 && std::memcmp(word->bytes, "--", 2) == 0;
}

int Lookup(Tcl_Obj* word, const TableView& table) noexcept {
  // The result is the row's index in the table, or -1 for an unknown and an ambiguous word alike.
  return Find(StringView(word), table.count,
              [&](std::size_t k) { return std::string_view(table[k].name); });
}

int UnknownOption(Tcl_Interp* interp, Tcl_Obj* word, const TableView& table) {
  return OptionError(
      interp, "bad option \"" + Shown(word) + "\": must be " +
                  Listed(table.count, [&](std::size_t k) { return std::string(table[k].name); }));
}

int MissingValue(Tcl_Interp* interp, const OptionName& option) {
  return OptionError(interp, std::string("option ") + option.name + " needs a value");
}

int WrongArguments(Tcl_Interp* interp, Tcl_Obj* const objv[], const CommandArguments& arguments) {
  // The 1 keeps just the command's name from objv in front of the usage text. Tcl_WrongNumArgs
  // returns nothing, hence the explicit TCL_ERROR.
  Tcl_WrongNumArgs(interp, 1, objv, arguments.usage);
  return TCL_ERROR;
}

}  // namespace options_detail

// `must` completes the sentence: -min given 2 yields: bad value "2" for -min: must be a number
// from 0 to 1.
int BadValue(Tcl_Interp* interp, const OptionName& option, Tcl_Obj* value, const char* must) {
  return OptionError(interp,
                     "bad value \"" + Shown(value) + "\" for " + option.name + ": must be " + must);
}

int ReadName(Tcl_Interp* interp, const OptionName& option, Tcl_Obj* value,
             const char* const names[], int& index) {
  // The array must end in a null pointer, which is the sole mark of its length.
  std::size_t count = 0;
  while (names[count] != nullptr) ++count;
  const auto name = [&](std::size_t k) { return std::string_view(names[k]); };
  // index is written even when the lookup fails, so callers may use it only after TCL_OK.
  index = Find(StringView(value), count, name);
  // An empty value begins every name, and in a list of one name Find would accept it; the size
  // test refuses it.
  if (index >= 0 && StringView(value).size() > 0) return TCL_OK;
  return BadValue(interp, option, value, Listed(count, name).c_str());
}

int ReadInteger(Tcl_Interp* interp, const OptionName& option, Tcl_Obj* value, Tcl_WideInt lo,
                Tcl_WideInt hi, Tcl_WideInt& out) {
  Tcl_WideInt x = 0;
  // The null interpreter keeps Tcl's own message out, leaving BadValue's as the result. Both
  // bounds are inclusive, and out changes only on success.
  if (Tcl_GetWideIntFromObj(nullptr, value, &x) == TCL_OK && x >= lo && x <= hi) {
    out = x;
    return TCL_OK;
  }
  const std::string must =
      lo == std::numeric_limits<Tcl_WideInt>::min()
          ? std::string("an integer")
          : "an integer from " + std::to_string(lo) + " to " + std::to_string(hi);
  return BadValue(interp, option, value, must.c_str());
}

int ReadMeasure(Tcl_Interp* interp, const OptionName& option, Tcl_Obj* value,
                DistanceMeasure& out) {
  static const char* const kMeasures[] = {"aligned", "shorter", nullptr};
  // Runs parallel to kMeasures: "s" finds index 1 and so kShorter. A new name needs its entry at
  // the same position here.
  static constexpr DistanceMeasure kMeasureOf[] = {DistanceMeasure::kAligned,
                                                   DistanceMeasure::kShorter};
  int index = 0;
  if (ReadName(interp, option, value, kMeasures, index) != TCL_OK) return TCL_ERROR;
  out = kMeasureOf[index];
  return TCL_OK;
}

int ReadCorrection(Tcl_Interp* interp, const OptionName& option, Tcl_Obj* value, Correction& out) {
  static const char* const kCorrections[] = {"none", "poisson", "kimura", "jc", nullptr};
  // Same order as kCorrections, without the closing null: "k" gives index 2, kKimura.
  static constexpr Correction kCorrectionOf[] = {Correction::kNone, Correction::kPoisson,
                                                 Correction::kKimura, Correction::kJukesCantor};
  int index = 0;
  if (ReadName(interp, option, value, kCorrections, index) != TCL_OK) return TCL_ERROR;
  out = kCorrectionOf[index];
  return TCL_OK;
}

void ReadGaps(Tcl_Obj* value, TextRules& rules) noexcept {
  const std::string_view bytes = StringView(value);
  // The value replaces the earlier set instead of adding to it, so an empty value leaves no gap
  // bytes.
  rules.gaps.reset();
  // Without the cast, a byte above 127 would be negative where char is signed and become a huge
  // index. A multi-byte character adds each of its bytes.
  for (const char c : bytes) rules.gaps.set(static_cast<unsigned char>(c));
}

int ReadCommandPrefix(Tcl_Interp* interp, const OptionName& option, Tcl_Obj* value, Tcl_Obj*& out) {
  Tcl_Size words = 0;
  if (Tcl_ListObjLength(nullptr, value, &words) != TCL_OK) {
    return BadValue(interp, option, value, "a command prefix (a list)");
  }
  // An empty list means no command, passed on as null. No reference is taken, so out is good only
  // while the caller's value is held.
  out = words == 0 ? nullptr : value;
  return TCL_OK;
}

}  // namespace tclvimbrae
