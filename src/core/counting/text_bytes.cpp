// The bytes the engine counts for alignment text: the table that maps gaps to
// kGap (and letters to one case), the stand-in for a '.' residue, and the
// mapped copy of the strings.
#include "core/counting/text_bytes.h"

namespace tclvimbrae {
namespace {

constexpr unsigned char Upper(unsigned char c) noexcept {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// The first byte that the text lacks; nullopt when it holds every byte.
std::optional<unsigned char> AbsentByte(std::span<const std::string_view> strings) noexcept {
  std::bitset<256> seen;
  for (const std::string_view s : strings) {
    for (const char c : s) seen.set(static_cast<unsigned char>(c));
    if (seen.all()) return std::nullopt;
  }
  for (unsigned b = 0; b < 256; ++b) {
    if (!seen.test(b)) return static_cast<unsigned char>(b);
  }
  return std::nullopt;
}

// The byte the residue '.' becomes (see EngineBytes).
std::optional<unsigned char> DotStandIn(const TextRules& rules,
                                        std::span<const std::string_view> strings) noexcept {
  // With nocase no residue becomes a lower-case letter; without it a gap
  // byte is no residue's byte.
  if (rules.nocase) return static_cast<unsigned char>('a');
  for (unsigned b = 0; b < 256; ++b) {
    if (rules.gaps.test(b)) return static_cast<unsigned char>(b);
  }
  return AbsentByte(strings);
}

}  // namespace

std::optional<ByteTable> EngineBytes(const TextRules& rules,
                                     std::span<const std::string_view> strings) noexcept {
  ByteTable table;
  for (unsigned b = 0; b < 256; ++b) {
    const auto c = static_cast<unsigned char>(b);
    table[b] = rules.gaps.test(b) ? kGap : rules.nocase ? Upper(c) : c;
  }
  if (!rules.gaps.test(kGap)) {
    const std::optional<unsigned char> dot = DotStandIn(rules, strings);
    if (!dot) return std::nullopt;
    table[kGap] = *dot;
  }
  return table;
}

char* MappedText::Room(std::size_t bytes) {
  if (blocks_.empty() || blocks_.back().size() - used_ < bytes) {
    blocks_.emplace_back(bytes > kBlockBytes ? bytes : kBlockBytes, '\0');
    used_ = 0;
  }
  char* room = blocks_.back().data() + used_;
  used_ += bytes;
  return room;
}

AlignmentView MappedText::Map(const AlignmentView& view, const ByteTable& table) {
  const std::size_t count = view.strings.size();
  const std::size_t each = count == 0 ? 0 : view.strings[0].size();
  strings_.resize(count);
  for (std::size_t k = 0; k < count; ++k) {
    const std::string_view from = view.strings[k];
    char* to = Room(each);
    for (std::size_t i = 0; i < each; ++i) {
      to[i] = static_cast<char>(table[static_cast<unsigned char>(from[i])]);
    }
    strings_[k] = std::string_view(to, each);
  }
  AlignmentView mapped = view;
  mapped.strings = strings_;
  return mapped;
}

}  // namespace tclvimbrae
