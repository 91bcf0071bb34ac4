// Path texts of the transfer (GBK aware) and the mark counter.

#include <gtest/gtest.h>
#include <limits.h>

#include <string>

#include "VID_IDE_Tool/NetTool/NetTool.h"
#include "VID_IDE_Tool/NetTool/NetToolPath.h"
#include "ZuTestSupport.h"

namespace {

using namespace VID_IDE_SDK_TOOL;

// "乗" is 81 5C in GBK: its trail byte is a backslash.
const std::string kJou = "\x81\x5c";

// A GBK character may have 5C as its second byte, so the functions must step over whole
// characters. For "d\乗\f" only the two lone backslashes turn into slashes; a plain byte
// replacement would turn 81 5C into 81 2F and break the name. A lead byte with nothing after it is
// kept as it is.
TEST(NetToolPathTest, SeparatorsAreSingleByteBackslashesOnly) {
  struct Case {
    const char* name;
    std::string in, linux, clear, last;
  } cases[] = {
      {"plain", "a\\b\\c", "a/b/c", "a/b/c", "c"},
      {"gbk trail byte kept", "d\\" + kJou + "\\f", "d/" + kJou + "/f", "d/" + kJou + "/f", "f"},
      {"gbk name last", "d\\" + kJou, "d/" + kJou, "d/" + kJou, kJou},
      {"gbk name alone", kJou, kJou, kJou, kJou},
      {"runs of slashes", "//data///rec//", "//data///rec//", "/data/rec", ""},
      {"root alone", "/", "/", "", ""},
      {"mixed", "/data\\rec/", "/data/rec/", "/data/rec", ""},
      {"lead byte at end", "a\\\x81", "a/\x81", "a/\x81", "\x81"},
      {"empty", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zu::test::ToHex(c.linux), zu::test::ToHex(PathWin32_To_Linux(c.in)));
    EXPECT_EQ(zu::test::ToHex(c.clear), zu::test::ToHex(PathClear(c.in)));
    EXPECT_EQ(zu::test::ToHex(c.last), zu::test::ToHex(PathLastComponent(c.in)));
  }
  EXPECT_EQ("a\\" + kJou + "\\b", PathLinux_To_Win32("a/" + kJou + "/b"));
}

TEST(NetToolPathTest, SendRootKeepsItsLastComponentWithOrWithoutTrailingSlash) {
  struct Case {
    const char* in;
    const char* root;
    const char* last;
  } cases[] = {
      {"/data/rec", "/data/rec", "rec"},
      {"/data/rec/", "/data/rec", "rec"},
      {"/data/rec\\ ", "/data/rec", "rec"},
      {"/data/.rec//", "/data/.rec", ".rec"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.root, PathTrimRoot(c.in));
    EXPECT_EQ(c.last, PathLastComponent(PathTrimRoot(c.in)));
  }
  std::string gbkRoot = "/data/" + kJou;  // the trail byte is no separator to cut
  EXPECT_EQ(gbkRoot, PathTrimRoot(gbkRoot + "/"));
}

// Only a whole component ".." counts, so "a/..b/c" passes. "rec/.." is refused although it climbs
// no higher than the folder itself. The path with a zero byte gets its length explicitly, or the
// string would end after "a".
TEST(NetToolPathTest, ReceivedPathsMustStayBelowTheirFolder) {
  struct Case {
    std::string path;
    bool safe;
  } cases[] = {
      {"rec", true},          {"rec/2024/a.dat", true}, {".rec/a", true},
      {"a/..b/c", true},      {"..", false},            {"../x", false},
      {"../../x", false},     {"rec/../../x", false},   {"rec/..", false},
      {"/etc/passwd", false}, {"", false},              {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.safe, PathIsSafeRelative(c.path));
  }
}

// The counter is static and keeps its value between calls, so the order of these calls matters:
// INT_MAX is given first, and the next free numbers are then 0, 1 and 2.
TEST(NetToolPathTest, MarkCounterWrapsAfterThePeersLargestNumber) {
  char text[64] = {0};
  EXPECT_EQ(INT_MAX, NetTool::CreateNextMarkID(text, sizeof(text), INT_MAX));
  std::string mark = text;
  // substr throws when its start lies past the end, so the length is checked first. Eight
  // characters come before the underscore.
  ASSERT_GT(mark.size(), 9u);
  EXPECT_EQ("_2147483647", mark.substr(8)) << "the whole number, not cut";
  // With a null buffer of size 0 the call just returns the number; -1 asks for the next one.
  EXPECT_EQ(0, NetTool::CreateNextMarkID(nullptr, 0, -1));
  EXPECT_EQ(1, NetTool::CreateNextMarkID(nullptr, 0, -1));
  // A given number below the counter leaves it alone.
  EXPECT_EQ(0, NetTool::CreateNextMarkID(nullptr, 0, 0));
  EXPECT_EQ(2, NetTool::CreateNextMarkID(nullptr, 0, -1));
  // Marks 12 and 120-129 get texts of their own.
  char a[64], b[64];
  NetTool::CreateNextMarkID(a, sizeof(a), 12);
  NetTool::CreateNextMarkID(b, sizeof(b), 123);
  EXPECT_NE(std::string(a), std::string(b));
}

}  // namespace
