#include "core/counting/text_bytes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tclvimbrae {
namespace {

TextRules Rules(std::string_view gaps, bool nocase) {
  TextRules rules;
  rules.gaps.reset();
  for (const char c : gaps) rules.gaps.set(static_cast<unsigned char>(c));
  rules.nocase = nocase;
  return rules;
}

std::string Mapped(const ByteTable& table, std::string_view s) {
  std::string out;
  for (const char c : s) out += static_cast<char>(table[static_cast<unsigned char>(c)]);
  return out;
}

TEST(TextBytes, OnlyTheEngineRulesArePlain) {
  EXPECT_TRUE(TextRules{}.Plain());
  EXPECT_TRUE(Rules(".", false).Plain());
  EXPECT_FALSE(Rules(".", true).Plain());
  EXPECT_FALSE(Rules(".-", false).Plain());
  EXPECT_FALSE(Rules("-", false).Plain());
  EXPECT_FALSE(Rules("", false).Plain());
}

TEST(TextBytes, HandMappedText) {
  struct Case {
    const char* gaps;
    bool nocase;
    const char* text;
    const char* mapped;
  };
  const Case cases[] = {
      {".-", true, "aC-.Ac~", "AC..AC~"}, {".-", false, "aC-.Ac", "aC..Ac"},
      {"-", false, "A.-B", "A-.B"},    // '.' a residue, standing as the gap '-'
      {"-x", true, "x.X-a", ".aX.A"},  // gaps as given: 'x' a gap, 'X' not
      {"", false, "A.B", nullptr},     // '.' standing as the byte 0, absent
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.gaps) + " " + c.text);
    const std::vector<std::string_view> strings = {c.text};
    const auto table = EngineBytes(Rules(c.gaps, c.nocase), strings);
    ASSERT_TRUE(table.has_value());
    const std::string want = c.mapped != nullptr ? c.mapped : std::string("A\0B", 3);
    EXPECT_EQ(Mapped(*table, c.text), want);
  }
}

// The table keeps the meaning of every byte of the text: a gap is kGap and
// nothing else is; two residues get one byte exactly when they match.
TEST(TextBytes, EveryTwoBytesCompareAsTheRulesSay) {
  std::mt19937 rng(7);
  std::string text;  // every byte but 0 and 0xff
  for (int b = 1; b < 255; ++b) text += static_cast<char>(b);
  const std::vector<std::string_view> strings = {text};
  for (int round = 0; round < 40; ++round) {
    std::string gaps;
    for (int k = static_cast<int>(rng() % 4); k > 0; --k) gaps += static_cast<char>(rng() % 256);
    if (round % 3 == 0) gaps += '.';
    const TextRules rules = Rules(gaps, round % 2 == 1);
    const auto table = EngineBytes(rules, strings);
    ASSERT_TRUE(table.has_value());
    const auto fold = [&](unsigned x) {
      return rules.nocase && x >= 'a' && x <= 'z' ? x - 'a' + 'A' : x;
    };
    for (unsigned x = 1; x < 255; ++x) {
      ASSERT_EQ((*table)[x] == kGap, rules.gaps.test(x)) << gaps << " byte " << x;
      if (rules.gaps.test(x)) continue;
      for (unsigned y = 1; y < 255; ++y) {
        if (rules.gaps.test(y)) continue;
        ASSERT_EQ((*table)[x] == (*table)[y], fold(x) == fold(y)) << gaps << " " << x << " " << y;
      }
    }
  }
}

TEST(TextBytes, NoStandInForTheDotWhenEveryByteIsAResidue) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string_view bytes = all;
  const std::vector<std::string_view> strings = {bytes.substr(0, 128), bytes.substr(128)};
  EXPECT_FALSE(EngineBytes(Rules("", false), strings).has_value());
  // With case ignored, or one byte left out, there is one.
  EXPECT_TRUE(EngineBytes(Rules("", true), strings).has_value());
  const std::vector<std::string_view> lacking = {bytes.substr(0, 128), bytes.substr(129)};
  const auto table = EngineBytes(Rules("", false), lacking);
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ((*table)[kGap], 128);
}

TEST(TextBytes, MappedCopyKeepsTheShape) {
  const std::vector<std::string_view> columns = {"a-C", "-.c", "AA-", "c-."};
  const AlignmentView view{columns, 3, 4, Layout::kColumns};
  const auto table = EngineBytes(Rules(".-", true), columns);
  ASSERT_TRUE(table.has_value());
  MappedText mapped(std::pmr::get_default_resource());
  const AlignmentView out = mapped.Map(view, *table);
  EXPECT_EQ(out.n, 3u);
  EXPECT_EQ(out.length, 4u);
  EXPECT_EQ(out.layout, Layout::kColumns);
  ASSERT_EQ(out.strings.size(), 4u);
  const std::vector<std::string> want = {"A.C", "..C", "AA.", "C.."};
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(out.strings[k], want[k]);
}

// Strings of megabytes, packed into blocks of their own where they do not
// fit the last one: every view still holds its string's mapped bytes.
TEST(TextBytes, MappedCopyOfLongStrings) {
  std::vector<std::string> texts;
  for (const std::size_t mb : {3, 3, 5, 4}) texts.emplace_back(mb << 20, 'a');
  for (std::size_t k = 0; k < texts.size(); ++k) texts[k][k] = '-';
  std::vector<std::string_view> rows;
  for (const std::string& t : texts) rows.emplace_back(t.data(), 3u << 20);  // equal lengths
  rows.emplace_back(texts[2]);
  const AlignmentView view{std::span(rows).first(4), 4, 3u << 20, Layout::kRows};
  const auto table = EngineBytes(Rules("-", true), rows);
  ASSERT_TRUE(table.has_value());
  MappedText mapped(std::pmr::get_default_resource());
  const AlignmentView out = mapped.Map(view, *table);
  for (std::size_t k = 0; k < 4; ++k) {
    std::string want(3u << 20, 'A');
    want[k] = '.';
    EXPECT_TRUE(out.strings[k] == want) << k;
  }
  // And a string longer than a block, alone.
  const std::vector<std::string_view> one = {texts[2]};
  const AlignmentView longer = mapped.Map({one, 1, texts[2].size(), Layout::kRows}, *table);
  EXPECT_EQ(longer.strings[0].size(), texts[2].size());
  EXPECT_EQ(longer.strings[0].find_first_not_of('A', 3), std::string_view::npos);
  EXPECT_EQ(longer.strings[0].substr(0, 3), "AA.");
}

}  // namespace
}  // namespace tclvimbrae
