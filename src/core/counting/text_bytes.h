// Raw alignment text as the counting engine reads it.
//
// The engine knows one gap byte (kGap, '.') and compares residues byte for
// byte. Alignment files write gaps as '-' too and mark insert residues in
// lower case; TextRules say which bytes are gaps and whether ASCII letters
// match whatever their case, and a mapped copy of the strings then holds,
// for every byte, one the engine counts the same way: kGap for a gap, and
// for a residue a byte that equals another residue's exactly when the two
// residues match.
#ifndef TCLVIMBRAE_CORE_TEXT_BYTES_H
#define TCLVIMBRAE_CORE_TEXT_BYTES_H

#include <array>
#include <bitset>
#include <cstddef>
#include <memory_resource>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/counting/counting.h"

namespace tclvimbrae {

// Which bytes are gaps (every other byte is a residue) and whether ASCII
// letters are compared without case.
struct TextRules {
  std::bitset<256> gaps = std::bitset<256>().set(kGap);
  bool nocase = false;

  // Whether these are the engine's own rules: '.' the only gap, case
  // significant (no copy is needed then).
  bool Plain() const noexcept { return !nocase && gaps.count() == 1 && gaps.test(kGap); }
};

// The engine's byte for each of the 256 bytes.
using ByteTable = std::array<unsigned char, 256>;

// The table for `rules` over the text `strings`. A gap becomes kGap; a
// residue itself, or with nocase its upper-case letter; the residue '.'
// (when the rules make it no gap) becomes a byte that no other residue
// becomes: a gap byte, with nocase a lower-case letter, or else a byte
// that the text does not hold (the text is read only in that case). No
// table is possible (nullopt) only when there is no gap, case matters and
// the text holds all 256 bytes (a Tcl string never holds the byte 0).
std::optional<ByteTable> EngineBytes(const TextRules& rules,
                                     std::span<const std::string_view> strings) noexcept;

// A copy of an alignment's strings with every byte mapped through a table.
// The strings are packed into blocks of a few megabytes (a longer string
// has a block of its own), so that no single block grows with the whole
// alignment.
class MappedText {
 public:
  explicit MappedText(std::pmr::memory_resource* mr) : blocks_(mr), strings_(mr) {}
  MappedText(const MappedText&) = delete;
  MappedText& operator=(const MappedText&) = delete;

  // Maps the strings of `view` (each view.strings[0].size() bytes long) and
  // returns the view of the copy, which lives as long as this object. May
  // throw std::bad_alloc.
  AlignmentView Map(const AlignmentView& view, const ByteTable& table);

 private:
  static constexpr std::size_t kBlockBytes = std::size_t{4} << 20;
  // Room for `bytes` bytes that stays where it is.
  char* Room(std::size_t bytes);

  std::pmr::vector<std::pmr::vector<char>> blocks_;
  std::size_t used_ = 0;  // of the last block
  std::pmr::vector<std::string_view> strings_;
};

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_CORE_TEXT_BYTES_H
