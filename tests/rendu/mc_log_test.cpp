// The traffic log and its settings file, with the executable's path faked through the root
// prefix: "<tmp>/bin/app" has its settings in "<tmp>/bin\DozMC.ini" and its tree in
// "<tmp>/binLog-DozMC\...".
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "MCLogger.h"
#include "SdkTestUtil.h"
#include "ZuTestSupport.h"
#include "file/ZuFileFinder.h"
#include "network/ZuKNet.h"
#include "raz/DozMC.h"
#include "time/ZuTime.h"

using sdktest::WaitFor;

namespace {

// The local date as ten characters with leading zeros, such as 2024-02-09. The tests put it in the
// settings and match it against the date directory in log paths, so the format has to agree with
// both.
std::string Today() {
  ZuSystemTime t;
  zuGetLocalTime(&t);
  char text[16];
  snprintf(text, sizeof(text), "%04d-%02d-%02d", t.wYear, t.wMonth, t.wDay);
  return text;
}

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed
// comparison and not as an exception.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every regular file below dir (names relative to it).
std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> out;
  void* finder = zuFileFinderCreate(dir.c_str());
  if (finder && zuFileFinderFind(finder, "*")) {
    // The find call already stands on the first entry, so the entry is read before the finder
    // moves on.
    do {
      char name[512] = {0};
      zuFileFinderGetName(finder, name);
      if (!zuFileFinderIsDots(finder) && !zuFileFinderIsDirectory(finder)) out.push_back(name);
    } while (zuFileFinderFindNext(finder));
  }
  zuFileFinderDestory(finder);
  std::sort(out.begin(), out.end());
  // unique removes only neighbouring duplicates and therefore needs the sort before it. The sort
  // also lets a test rely on 1.txt coming before 2.txt in the same directory.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

class McLogTest : public zu::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(0, mkdir(Path("root").c_str(), 0755));
    ASSERT_EQ(0, mkdir(Path("root/proc").c_str(), 0755));
    ASSERT_EQ(0, mkdir(Path("root/proc/self").c_str(), 0755));
    // The link's target is never created: symlink does not check it, and only the path it holds
    // matters here.
    ASSERT_EQ(0, symlink(Path("bin/app").c_str(), Path("root/proc/self/exe").c_str()));
    m_prefix.reset(new zu::test::RootPrefix(Path("root")));
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp, so the root prefix never points into a directory that
    // is already gone.
    m_prefix.reset();
    TempDirTest::TearDown();
  }
  void Settings(const std::string& text) {
    // The backslash is an ordinary character in a POSIX file name, so this file lies directly in
    // the temporary directory, not in a bin directory. The temporary stream closes at the end of
    // the statement, which puts the text on disk before the caller goes on.
    std::ofstream(Path("bin\\DozMC.ini")) << "[DozMC]\n" << text;
  }
  std::unique_ptr<zu::test::RootPrefix> m_prefix;
};

TEST_F(McLogTest, SettingsFileCases) {
  ZuSystemTime now;
  zuGetLocalTime(&now);
  struct Case {
    const char* name;
    std::string ini;  // "" : no file
    int on;
    int year;  // of the date read; 0: the default (one year back)
    std::string ip;
  } cases[] = {
      {"no file", "", 0, 0, ""},
      {"all set", "LogAllMsg=1\nLogDate=2024-02-29\nLogIP=198.51.100.7\n", 1, 2024, "198.51.100.7"},
      {"year below 2011", "LogAllMsg=1\nLogDate=2010-05-01\n", 1, 0, ""},
      {"month 13", "LogDate=2024-13-01\n", 0, 0, ""},
      {"short date", "LogDate=2024-1-01\n", 0, 0, ""},
      {"long date", "LogDate=2024-01-011\n", 0, 0, ""},
      {"not a number", "LogAllMsg=yes\n", 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps one case's settings from reaching the next. In the first case there is nothing to
    // remove and the failure does not matter.
    unlink(Path("bin\\DozMC.ini").c_str());
    if (!c.ini.empty()) Settings(c.ini);
    DozMCConfig::CAppConfigInfo cfg;
    cfg.ReadUIConfigInfo();
    EXPECT_EQ(Path("bin\\DozMC.ini"), cfg.m_sFilePath);
    EXPECT_EQ(c.on, cfg.m_bDoLogAllMsg);
    EXPECT_EQ(c.year ? c.year : now.wYear - 1, cfg.m_stLogDate.wYear);
    EXPECT_EQ(c.ip, cfg.m_sLogIP);
  }
}

TEST_F(McLogTest, FramesLandInTheirFilesNumberedWhenQueued) {
  ZuSystemTime today;
  zuGetLocalTime(&today);
  DozMCLog::CMCLogger log;
  ASSERT_EQ(1, log.Init("", today));
  log.Log_DecodeFail("12345", 5);
  log.Log_DecodeFail("abc", 3);
  log.Log_Send("198.51.100.9", "id", "Cmd", "frame", 5);  // another peer: not recorded
  ASSERT_TRUE(WaitFor([&] { return Files(Dir()).size() >= 2; }, 5000));
  log.UnInit();
  std::vector<std::string> files = Files(Dir());
  // bin\DozMC.ini is absent; the log files and their directory stubs lie in Dir().
  std::vector<std::string> logs;
  for (const std::string& f : files) {
    // Searching backwards from position 0 can match only there, which makes this a test for a
    // prefix. The doubled separator stands where the path checked further down has the peer's
    // address.
    if (f.rfind("binLog-DozMC\\\\" + Today() + "\\DecodeFailed\\", 0) == 0) logs.push_back(f);
  }
  ASSERT_EQ(2u, logs.size());
  // The leading backslash is part of the match, so a name such as 11.txt would not pass for 1.txt.
  EXPECT_NE(std::string::npos, logs[0].find("\\1.txt"));
  EXPECT_NE(std::string::npos, logs[1].find("\\2.txt"));
  EXPECT_EQ("12345", Slurp(Path(logs[0])));
  EXPECT_EQ("abc", Slurp(Path(logs[1])));

  DozMCLog::CMCLogger sent;
  ASSERT_EQ(1, sent.Init("198.51.100.9", today));
  sent.Log_Send("198.51.100.9", "ID-1", "Cmd", "frame", 5);
  sent.Log_Send("198.51.100.10", "ID-2", "Cmd", "other", 5);
  ASSERT_TRUE(WaitFor([&] {
    for (const std::string& f : Files(Dir())) {
      // The first logger's files are still in the directory, so this looks for the frame by name
      // instead of counting files.
      if (f.find("\\Send\\") != std::string::npos && f.find("ID-1-Cmd.txt") != std::string::npos)
        return true;
    }
    return false;
  }, 5000));
  sent.UnInit();
  for (const std::string& f : Files(Dir())) {
    EXPECT_EQ(std::string::npos, f.find("ID-2")) << "another peer's frame";
    if (f.find("ID-1-Cmd.txt") != std::string::npos) {
      EXPECT_EQ(0u, f.rfind("binLog-DozMC\\198.51.100.9\\" + Today() + "\\Cmd\\", 0)) << f;
      EXPECT_EQ("frame", Slurp(Path(f)));
    }
  }
}

TEST_F(McLogTest, QueueIsCappedAndDroppedAtShutdown) {
  ZuSystemTime today;
  zuGetLocalTime(&today);
  // The cap is static and so holds for every logger in the process. At 10 bytes, the 11-byte frame
  // is too big while the 10-byte one fits exactly.
  DozMCLog::CMCLogger::SetQueueCap(10);
  DozMCLog::CMCLogger log;
  ASSERT_EQ(1, log.Init("", today));
  std::string big(11, 'x');
  log.Log_DecodeFail(big.data(), static_cast<int>(big.size()));
  log.Log_DecodeFail("0123456789", 10);
  ASSERT_TRUE(WaitFor([&] { return Files(Dir()).size() >= 1; }, 5000));
  // Leaves time for a second file to appear, should both frames have been queued.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  log.UnInit();
  // Raised again because the static cap outlives this logger and would limit later tests.
  DozMCLog::CMCLogger::SetQueueCap(64u * 1024 * 1024);
  std::vector<std::string> files = Files(Dir());
  ASSERT_EQ(1u, files.size()) << "the frame beyond the cap was dropped";
  // The dropped frame still used up number 1: numbers are given out before the cap decides.
  EXPECT_NE(std::string::npos, files[0].find("\\2.txt"));
}

TEST_F(McLogTest, CentreRecordsUndecodableFramesWhenSwitchedOn) {
  // Written before the centre is created, so the settings are in place whenever it reads them.
  Settings("LogAllMsg=1\nLogDate=" + Today() + "\n");
  const int port = sdktest::FreePort();
  HVMC centre = Vmc_Create(nullptr, nullptr, nullptr, port, nullptr);
  ASSERT_NE(nullptr, centre);
  // A bare transport as the peer: it sends the five bytes as they are, without the message header
  // the centre expects.
  HKELM_NET peer = zuCreateKNet(nullptr, 0, nullptr);
  unsigned sock = 0;
  ASSERT_TRUE(zuNetConnect(peer, inet_addr("127.0.0.1"), port, sock));
  char junk[] = "junk!";
  zuNetSendMsg(peer, sock, junk, 5);
  auto logged = [&] {
    for (const std::string& f : Files(Dir())) {
      if (f.find("\\DecodeFailed\\") != std::string::npos && f.find("\\1.txt") != std::string::npos)
        return true;
    }
    return false;
  };
  EXPECT_TRUE(WaitFor(logged, 5000));
  zuDestroyKNet(peer);
  Vmc_Destroy(centre);
}

}  // namespace
