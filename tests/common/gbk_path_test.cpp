// The file transfer's path texts separate at single-byte characters only: a trail byte 0x5C
// stays in its character, while a lead byte before a byte that is no trail byte is a
// character of its own, so the separator after it counts.

#include <string>

#include <gtest/gtest.h>

#include "VID_IDE_Tool/NetTool/NetToolPath.h"

namespace {

using namespace VID_IDE_SDK_TOOL;

TEST(GbkPathTest, SeparatorsAreSingleByteCharacters) {
  struct Case {
    const char* name;
    std::string in;
    std::string linux;
    std::string last;
  };
  const Case cases[] = {
      {"trail 5C", "a\\\x81\\b", "a/\x81\\b", "\x81\\b"},
      {"lead before slash", "a\\\x81/b", "a/\x81/b", "b"},
      {"lead before backslash-trail at the end", "a\\\x81", "a/\x81", "\x81"},
      {"lead before digit", "d\x81" "1\\e", "d\x81" "1/e", "e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.linux, PathWin32_To_Linux(c.in));
    EXPECT_EQ(c.last, PathLastComponent(c.in));
  }
  EXPECT_EQ("r\x81", PathTrimRoot("r\x81/ \\"));
}

}  // namespace
