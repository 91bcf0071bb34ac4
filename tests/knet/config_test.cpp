// The "./KNetconfig" reader.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "ZuTestSupport.h"
#include "network/knet_linux/KNetLog.h"
#include "network/knet_linux/SelectServer.h"

namespace {

// Each test writes a KNetconfig into the current directory and reads it back through the lookup
// functions. The string and integer readers run in the test process, while the send budget is
// looked up in a forked child. The readers answer 0 for a value found, 2 for a file that is not
// there, 3 for an unknown section and 4 for a key the section lacks.
class KNetConfig : public zu::test::TempDirTest {
 protected:
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // a reader opens it. Opening truncates, so a second call replaces the earlier text.
  void Write(const std::string& text) { std::ofstream("KNetconfig", std::ios::binary) << text; }
};

TEST_F(KNetConfig, FindsValuesAsTheFileFormatDefines) {
  // "Key" stands in [ Other ] first, so a search that ignored sections would return "other" for
  // Config1.
  Write(
      "# comment\n"
      "  [ Other ]\n"
      "Key=other\n"
      "[Config1  ]\n"
      "// comment\n"
      "\n"
      "  Key \t= \t value with blanks  // trailing comment\n"
      "=nothing before\n"
      "no equals sign\n"
      "Hex = 0x1F\n"
      "Dec= 42\n"
      "Tail=end   \n"
      "\t[\tConfig2\t]\n"
      "Late=1\n"
      "[Broken\n"
      "After=2\n");
  struct Case {
    const char* section;
    const char* key;
    int result;
    const char* value;
  } cases[] = {
      {"Config1", "Key", 0, "value with blanks  "},
      {"Config1", "Tail", 0, "end   "},
      {"Config1", "Hex", 0, "0x1F"},
      {"Other", "Key", 0, "other"},
      {"Config1", "Late", 4, ""},   // the next section ends the search
      {"Config1", "key", 4, ""},    // keys compare exactly
      {"config1", "Key", 3, ""},    // so do section names
      {"Config", "Key", 3, ""},
      {"Config2", "Late", 0, "1"},
      {"Config2", "After", 0, "2"},  // "[Broken" has no ']' and ends nothing
  };
  for (const Case& c : cases) {
    char out[64] = "unchanged";
    EXPECT_EQ(c.result, GetConfigStringValue("./KNetconfig", c.section, c.key, out, sizeof(out)))
        << c.section << "/" << c.key;
    // The value is compared only on success; the empty strings in the failing rows are fillers.
    if (c.result == 0) {
      EXPECT_STREQ(c.value, out) << c.key;
    }
  }
  int v = -1;
  EXPECT_EQ(0, GetConfigIntValue("./KNetconfig", "Config1", "Hex", &v));
  EXPECT_EQ(31, v);
  EXPECT_EQ(0, GetConfigIntValue("./KNetconfig", "Config1", "Dec", &v));
  EXPECT_EQ(42, v);
  // A failed lookup must leave the caller's number as it was, so 77 has to survive.
  v = 77;
  EXPECT_EQ(4, GetConfigIntValue("./KNetconfig", "Config1", "Missing", &v));
  EXPECT_EQ(77, v);
  EXPECT_EQ(2, GetConfigIntValue("./NoSuchFile", "Config1", "Dec", &v));
}

TEST_F(KNetConfig, CutsValuesToTheCallersBuffer) {
  Write("[S]\nK=" + std::string(140, 'v') + "\nN=  000000000000004299\n");
  // Eight bytes hold seven characters and the terminator, and a cut value still counts as found.
  char small[8];
  memset(small, 'z', sizeof(small));
  EXPECT_EQ(0, GetConfigStringValue("./KNetconfig", "S", "K", small, sizeof(small)));
  EXPECT_STREQ("vvvvvvv", small);
  char one[1] = {'z'};
  EXPECT_EQ(0, GetConfigStringValue("./KNetconfig", "S", "K", one, sizeof(one)));
  EXPECT_EQ('\0', one[0]);
  // Integers read at most 15 characters of value.
  int v = 0;
  // The leading blanks do not count: fourteen zeros and the 4 make fifteen characters, so 299 is
  // cut off.
  EXPECT_EQ(0, GetConfigIntValue("./KNetconfig", "S", "N", &v));
  EXPECT_EQ(4, v);
}

// The process's send budget comes from the file once per process (each case runs in a fresh
// child, since the first look is kept).
TEST_F(KNetConfig, TheProcessSendBudgetIsReadFromTheFileOrLeftAtItsDefault) {
  struct Case {
    const char* text;  // nullptr: no file
    uint64_t budget;
  } cases[] = {
      {"[Config1]\nSendBudgetMiB=3\n", 3ull << 20},
      {"[Config1]\nSendBudgetMiB=0\n", zuknet::Settings().nProcessSendBytes},
      {"[Config1]\nSendBudgetMiB=-5\n", zuknet::Settings().nProcessSendBytes},
      {nullptr, zuknet::Settings().nProcessSendBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "no file");
    // Removes the previous case's file, without which the nullptr case would still find one.
    unlink("KNetconfig");
    if (c.text) Write(c.text);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit status, as a failed expectation there would not reach the
    // parent.
    if (child == 0) _exit(zuknet::ProcessSendBudget() == c.budget ? 0 : 1);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

}  // namespace
