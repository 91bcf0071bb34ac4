// The places of the utility library and the database layer that cut, compare and fold GBK
// texts keep whole characters by the same rules: a lead byte counts as the start of a
// two-byte character only before a trail byte.

#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "Common/ZuSqlLiteral.h"
#include "ZuTestSupport.h"
#include "config/ZuCfgText.h"
#include "log/ZuLogFormat.h"
#include "types/ZuDcText.h"
#include "xml/ZuConfig.h"

namespace {

struct CutCase {
  const char* name;
  std::string text;
  size_t max;
  size_t kept;
};

// A character at the limit is kept whole or left out; a lead byte before a byte that is no
// trail byte (digit, blank, 0x7F) is a character of its own and stays.
const CutCase kCuts[] = {
    {"ascii", "abcdef", 4, 4},
    {"pair inside", "ab\xD6\xD0" "c", 4, 4},
    {"pair across", "abc\xD6\xD0", 4, 3},
    {"trail 5C across", "abc\x81\\", 4, 3},
    {"lead before digit", "abc\x81" "1", 4, 4},
    {"lead before blank", "abc\x81 ", 4, 4},
    {"lead before 7F", "abc\x81\x7F", 4, 4},
    {"short text", "a\xD6", 4, 2},
};

TEST(GbkPlacesTest, CutsKeepWholeCharacters) {
  for (const CutCase& c : kCuts) {
    SCOPED_TRACE(c.name);
    const char* s = c.text.c_str();
    size_t len = c.text.size();
    EXPECT_EQ(c.kept, zu::dc::CutLength(s, len, c.max));
    EXPECT_EQ(c.kept, zucfg::GbkCut(s, len, c.max));
    EXPECT_EQ(c.kept, zulog::GbkPrefix(s, len, c.max));
    char field[5];
    zulog::CopyGbk(field, sizeof(field), s);
    EXPECT_EQ(c.text.substr(0, c.kept), std::string(field));
  }
}

// Names compare without regard to ASCII case; a trail byte that is a letter is compared as it
// is, so two characters that differ only there stay different.
TEST(GbkPlacesTest, NamesCompareAndFoldOnlySingleByteLetters) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {"Name", "nAME", 0},
      {"\xB0" "a" "x", "\xB0" "a" "X", 0},
      {"\xB0" "a", "\xB0" "A", 1},
      {"\x81" "1a", "\x81" "1A", 0},
      {"\xB0\xA1", "\xB0\xA2", -1},
      {"ab", "abc", -1},
  };
  for (const Case& c : cases) {
    int r = zu::dc::CompareName(c.a, c.b);
    EXPECT_EQ(c.sign, (r > 0) - (r < 0)) << c.a << " / " << c.b;
    int back = zu::dc::CompareName(c.b, c.a);
    EXPECT_EQ(-c.sign, (back > 0) - (back < 0)) << c.b << " / " << c.a;
  }
  EXPECT_EQ("\xB0" "A" "name", zusql::FoldName("\xB0" "A" "NAME"));
  EXPECT_TRUE(zusql::IsPlainName("\xB0" "A" "_1"));
  EXPECT_FALSE(zusql::IsPlainName("\x81" "1"));
}

// The statement cut keeps the trail byte of a character whose lead byte is the last one
// within the limit, and only of a real character.
TEST(GbkPlacesTest, StatementCutTakesTheWholeLastCharacter) {
  std::string text(9, 'a');
  EXPECT_EQ(11u, zusql::GbkCutLength((text + "\xD6\xD0" "b").c_str(), 12, 10));
  EXPECT_EQ(10u, zusql::GbkCutLength((text + "\x81" "1b").c_str(), 12, 10));
}

// A configuration key splits at single-byte backslashes only.
TEST(GbkPlacesTest, KeysSplitAtSingleByteBackslashes) {
  std::vector<std::string> names;
  ASSERT_TRUE(zucfg::SplitKey("root\\\x81\\\\net", names));
  ASSERT_EQ(3u, names.size());
  EXPECT_EQ("\x81\\", names[1]);
  EXPECT_FALSE(zucfg::SplitKey("root\\\x81" "1\\net", names));
}

}  // namespace

class GbkPeerDocumentTest : public zu::test::TempDirTest {};

TEST_F(GbkPeerDocumentTest, ALeadByteBefore7FIsNoCharacter) {
  // The bounding read of a peer's configuration document takes a GBK pair where the family
  // does: a lead byte before 0x7F is a character of its own and 0x7F a control byte, which no
  // name holds. A processing instruction, the one name the store does not check itself, shows
  // it: with 0x7F counted a trail byte the broken pair was taken in.
  struct Case {
    const char* doc;
    bool taken;
  };
  const Case cases[] = {
      {"<?pi\x81\x7F?><root><k>1</k></root>", false},
      {"<?pi\x81\x40?><root><k>1</k></root>", true},
      {"<?pi\xFE\xFE?><root><k>1</k></root>", true},
      {"<root><k>\x81\x7F</k></root>", false},
      {"<root><k>\x81\x40</k></root>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    HZUConfig cfg = zuCfgCreate(Path("c.xml").c_str(), nullptr);
    ASSERT_NE(nullptr, cfg);
    std::string values = c.doc, added = c.doc;
    EXPECT_EQ(c.taken, zuCfgLoadValStream(cfg, &values[0]) == ZU_ErrSuccess);
    EXPECT_EQ(c.taken, zuCfgLoadAddStream(cfg, &added[0]) == ZU_ErrSuccess);
    zuCfgDestroy(cfg);
  }
}
