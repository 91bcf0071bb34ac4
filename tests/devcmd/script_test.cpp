// The network script's gateway reader and the host functions that write and read the script,
// set the clock and restart, with a faked root and a command recorder.

#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

#include "VID_IDE_Tool/RazNetProc/RazNetScript.h"
#include "ZuTestSupport.h"
#include "os/ZuSeams.h"
#include "raz/RazNetProc.h"

using zu::test::CommandRecorder;
using zu::test::RootPrefix;
using zu::test::TempDirTest;

namespace {

// Calls the parser on texts in memory, without a file. The value starts after the first "gw" and
// the next space: in "# gwen 1" the match lies inside "gwen", so the result is "1" and the real
// route line is not reached. A value may be empty and still count as found, while a missing space
// or a size of 0 fails.
TEST(NetScriptGateway, WordAfterGwIsCutAndTerminated) {
  struct Case {
    const char* name;
    std::string script;
    int size;
    bool ok;
    const char* want;
  } cases[] = {
      {"plain", "#!/bin/bash\nifconfig eth0 1.2.3.4 netmask 255.0.0.0\nroute add default gw 198.51.100.1\n",
       16, true, "198.51.100.1"},
      {"no newline at end", "route add default gw 198.51.100.1", 16, true, "198.51.100.1"},
      {"ends at a space", "gw 198.51.100.1 metric 5\n", 16, true, "198.51.100.1"},
      {"cut to the buffer", "gw 198.51.100.123\n", 8, true, "198.51."},
      {"no gw", "#!/bin/bash\nifconfig eth0 1.2.3.4\n", 16, false, ""},
      {"gw without space", "route add default gw", 16, false, ""},
      {"first gw wins, even inside a word", "# gwen 1\nroute add default gw 198.51.100.1\n", 16,
       true, "1"},
      {"empty value", "gw \n", 16, true, ""},
      {"size 1", "gw 198.51.100.1\n", 1, true, ""},
      {"size 0", "gw 198.51.100.1\n", 0, false, ""},
  };
  for (const Case& c : cases) {
    char out[32];
    // The filler shows writes past the given size. With size 8 the value is cut to the 7
    // characters "198.51.", the terminator goes to out[7], and out[8] must still be 'x'.
    memset(out, 'x', sizeof(out));
    out[0] = 0;
    EXPECT_EQ(c.ok, raznetproc::ScriptGateway(c.script.c_str(), out, c.size)) << c.name;
    if (c.ok) {
      EXPECT_STREQ(c.want, out) << c.name;
    }
    if (c.size > 0 && c.size < 32) {
      EXPECT_EQ('x', out[c.size]) << c.name;
    }
  }
}

// Gives each test a root directory of its own, so the host functions work on a Net.sh below it.
// Script() reads that file back, and a missing file reads as an empty string.
class NetScriptFiles : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    m_root.reset(new RootPrefix(Dir() + "/root"));
    // A placeholder that puts the init.d directory in place before SetIpConfig writes its script
    // there.
    m_root->Write("/etc/init.d/keep", "");
  }
  void TearDown() override {
    // The prefix is dropped before the base class cleans up the directory it points into.
    m_root.reset();
    TempDirTest::TearDown();
  }
  std::string Script() {
    std::ifstream in(zuRootPath("/etc/init.d/Net.sh"), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::unique_ptr<RootPrefix> m_root;
};

// Covers the limit on how much of the file is read. With 1100 filler bytes and a newline, "gw"
// starts at offset 1101 and is not found. 2000 letters fill the whole read without a zero byte, so
// the search must not depend on finding one in the file.
TEST_F(NetScriptFiles, GatewayIsReadFromTheFirstKilobyteOfTheScript) {
  struct Case {
    const char* name;
    std::string script;
    int size;
    int ok;
    const char* want;
  } cases[] = {
      {"plain", "#!/bin/bash\nroute add default gw 198.51.100.1\n", 16, 1, "198.51.100.1"},
      {"no gw", "#!/bin/bash\n", 16, 0, ""},
      {"gw without space", "route add default gw", 16, 0, ""},
      {"gw beyond 1024 bytes", std::string(1100, '#') + "\ngw 198.51.100.1\n", 16, 0, ""},
      {"1024 bytes without gw, no terminator in the file", std::string(2000, 'a'), 16, 0, ""},
      {"value longer than the buffer", "gw 198.51.100.100\n", 8, 1, "198.51."},
  };
  for (const Case& c : cases) {
    m_root->Write("/etc/init.d/Net.sh", c.script);
    char out[32];
    memset(out, 'x', sizeof(out));
    EXPECT_EQ(c.ok, GetGatewayIP(out, c.size)) << c.name;
    if (c.ok) {
      EXPECT_STREQ(c.want, out) << c.name;
    }
  }
  // A script that does not exist gives 0, the same as a script without gateway.
  unlink(zuRootPath("/etc/init.d/Net.sh").c_str());
  char out[16];
  EXPECT_EQ(0, GetGatewayIP(out, 16));
}

TEST_F(NetScriptFiles, ScriptHoldsOnlyPlainAddresses) {
  tag_RAZNetInfo info;
  memset(&info, 0, sizeof(info));
  strcpy(info.szIP, "198.51.100.20");
  strcpy(info.szMask, "255.255.255.0");
  strcpy(info.szGateway, "198.51.100.1");
  ASSERT_EQ(1, SetIpConfig(&info));
  // SetIpConfig must write exactly this text, and GetGatewayIP must be able to read the gateway
  // back from it.
  const std::string good =
      "#!/bin/bash\nifconfig eth0 198.51.100.20 netmask 255.255.255.0\n"
      "route add default gw 198.51.100.1\n";
  EXPECT_EQ(good, Script());
  char gw[16];
  ASSERT_EQ(1, GetGatewayIP(gw, sizeof(gw)));
  EXPECT_STREQ("198.51.100.1", gw);

  const char* bad[] = {"1;reboot", "1.2.3.4;reboot", "$(reboot)", "1.2.3.4\nreboot", "",
                       "198.51.100.2 x", "300.1.1.1"};
  for (const char* value : bad) {
    for (int field = 0; field < 3; ++field) {
      // Starts from the accepted settings and spoils one field, so a refusal can only come from
      // that field. The script is compared each time because a refused call must not touch it.
      tag_RAZNetInfo b = info;
      char* target = field == 0 ? b.szIP : field == 1 ? b.szMask : b.szGateway;
      memset(target, 0, 16);
      strncpy(target, value, 15);
      EXPECT_EQ(0, SetIpConfig(&b)) << value << " in field " << field;
      EXPECT_EQ(good, Script());
    }
  }
  // A field filled to its last byte has no terminator.
  tag_RAZNetInfo full = info;
  memset(full.szIP, '1', sizeof(full.szIP));
  EXPECT_EQ(0, SetIpConfig(&full));
  EXPECT_EQ(good, Script());
  EXPECT_EQ(0, SetIpConfig(nullptr));
}

TEST_F(NetScriptFiles, ClockAndRestartCommands) {
  CommandRecorder rec;
  // 256 is the wait status of a command that exited with code 1, so Reboot() must report failure
  // although the command was run.
  rec.On("reboot", 256);
  EXPECT_EQ(1, SetTime("2025-01-02 03:04:05"));
  const char* bad[] = {"2025\"; reboot; \"", "$(reboot)", "`reboot`", "a\\b"};
  for (const char* text : bad) EXPECT_EQ(0, SetTime(text)) << text;
  EXPECT_EQ(0, SetTime(nullptr));
  EXPECT_EQ(0, Reboot());
  // Just two commands: the texts with quotes, dollar signs, backticks or backslashes, and the null
  // text, were refused before any command was started.
  std::vector<std::string> want = {"date -s \"2025-01-02 03:04:05\"", "reboot"};
  EXPECT_EQ(want, rec.Commands());
  // The same time was accepted above; now date itself fails, and SetTime must pass that on as 0.
  rec.On("date -s", 256);
  EXPECT_EQ(0, SetTime("2025-01-02 03:04:05"));
  char text[64] = {0};
  EXPECT_EQ(0, GetTime(text));
  EXPECT_EQ(25u, strlen(text)) << text;  // "Sat Dec 12 21:00:00 2026\n"
}

}  // namespace
