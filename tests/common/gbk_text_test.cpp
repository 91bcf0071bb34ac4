// The GBK character rules every library walks its texts by: character lengths, the cut at a
// whole character, single-byte separators and ASCII-only folding, over one table of texts.

#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "ZuGbkText.h"

namespace {

using zu::gbk::Case;

TEST(GbkTextTest, LeadAndTrailBytes) {
  struct Range {
    unsigned lo, hi;
    bool lead, trail;
  };
  const Range ranges[] = {
      {0x00, 0x3F, false, false}, {0x40, 0x7E, false, true}, {0x7F, 0x7F, false, false},
      {0x80, 0x80, false, true},  {0x81, 0xFE, true, true},  {0xFF, 0xFF, false, false},
  };
  for (const Range& r : ranges) {
    for (unsigned c = r.lo; c <= r.hi; ++c) {
      EXPECT_EQ(r.lead, zu::gbk::IsLead(static_cast<unsigned char>(c))) << std::hex << c;
      EXPECT_EQ(r.trail, zu::gbk::IsTrail(static_cast<unsigned char>(c))) << std::hex << c;
    }
  }
}

// One row per text: the character lengths from its start, its cut at every limit, the
// positions of single-byte backslashes and both foldings.
struct Row {
  const char* name;
  std::string text;
  std::string lens;      // one digit per character, as walked from the start
  std::string cuts;      // Cut(text, len, max) for max = 0 .. len, one digit each
  std::string slashes;   // positions of single-byte backslashes, one digit each
  std::string upper;
  std::string lower;
};

const Row kRows[] = {
    {"ascii", "aB\\c", "1111", "01234", "2", "AB\\C", "ab\\c"},
    // 0x81 0x5C is one character: its 0x5C is no separator.
    {"trail 5C", "\x81\\x\\", "211", "00234", "3", "\x81\\X\\", "\x81\\x\\"},
    // A trail byte that is an ASCII letter is never folded.
    {"letter trail", "\xB0" "a" "a", "21", "0023", "", "\xB0" "aA", "\xB0" "aa"},
    {"upper trail", "\xB0" "A" "A", "21", "0023", "", "\xB0" "AA", "\xB0" "Aa"},
    // A lead byte before a byte that is no trail byte is a character of its own.
    {"lead before digit", "\x81" "1a", "111", "0123", "", "\x81" "1A", "\x81" "1a"},
    {"lead before slash", "\x81/\\", "111", "0123", "2", "\x81/\\", "\x81/\\"},
    {"lead before 7F", "\x81\x7F" "a", "111", "0123", "", "\x81\x7F" "A", "\x81\x7F" "a"},
    {"lead before FF", "\xFE\xFF", "11", "012", "", "\xFE\xFF", "\xFE\xFF"},
    {"lead at the end", "a\x81", "11", "012", "", "A\x81", "a\x81"},
    // A trail byte taken as a lead byte would swallow the next character.
    {"lead as trail", "\x81\x81" "a", "21", "0023", "", "\x81\x81" "A", "\x81\x81" "a"},
    {"two characters", "\xD6\xD0\xCE\xC4", "22", "00224", "", "\xD6\xD0\xCE\xC4", "\xD6\xD0\xCE\xC4"},
    {"80 and FF single", "\x80" "a\xFF" "b", "1111", "01234", "", "\x80" "A\xFF" "B", "\x80" "a\xFF" "b"},
};

TEST(GbkTextTest, RulesOverTheTable) {
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.name);
    const char* s = r.text.c_str();
    const size_t len = r.text.size();

    std::string lens, lensZ;
    for (size_t i = 0; i < len;) {
      size_t n = zu::gbk::CharLen(s, i, len);
      lens += static_cast<char>('0' + n);
      lensZ += static_cast<char>('0' + zu::gbk::CharLen(s + i));
      i += n;
    }
    EXPECT_EQ(r.lens, lens);
    EXPECT_EQ(r.lens, lensZ);

    std::string cuts;
    for (size_t max = 0; max <= len; ++max) cuts += static_cast<char>('0' + zu::gbk::Cut(s, len, max));
    EXPECT_EQ(r.cuts, cuts);
    EXPECT_EQ(len, zu::gbk::Cut(s, len, len + 5));

    std::string slashes;
    for (size_t at = zu::gbk::FindSingle(s, len, '\\'); at < len;
         at = zu::gbk::FindSingle(s, len, '\\', at + 1)) {
      slashes += static_cast<char>('0' + at);
    }
    EXPECT_EQ(r.slashes, slashes);

    EXPECT_EQ(r.upper, zu::gbk::FoldAscii(s, len, Case::kUpper));
    EXPECT_EQ(r.lower, zu::gbk::FoldAscii(s, Case::kLower));
  }
}

// The length bounds the walk: a lead byte at the last position counts alone even when the byte
// behind the text would be a trail byte.
TEST(GbkTextTest, LengthBoundsTheCharacter) {
  const char s[] = "a\xB0\xA1";
  EXPECT_EQ(1u, zu::gbk::CharLen(s, 1, 2));
  EXPECT_EQ(2u, zu::gbk::CharLen(s, 1, 3));
  EXPECT_EQ(2u, zu::gbk::Cut(s, 2, 2));
  EXPECT_EQ(1u, zu::gbk::Cut(s, 3, 2));
  EXPECT_EQ(2u, zu::gbk::FindSingle(s, 2, '\\'));
}

}  // namespace
