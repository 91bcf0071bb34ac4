// Dated per-address log writer.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ZuFaultSupport.h"
#include "ZuFsTestUtil.h"
#include "ZuTestSupport.h"
#include "file/ZuDatedLog.h"
#include "file/datedlog/ZuDatedLogTesting.h"

using namespace zu::test;

namespace {

// Kept at file scope because the clock hook takes a plain function, which has no object to read
// the time from. SetUp fills it before the hook is installed.
time_t g_fixed = 0;
time_t FixedClock() { return g_fixed; }

class DatedLogTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    struct tm t = {};
    // tm_year counts from 1900 and tm_mon from 0, so these fields mean 7 March 2024, 09:05:03. The
    // tests therefore expect the folders 202403/07 and the stamp [09:05:03].
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 7;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    // With -1, mktime works out for itself whether daylight saving applies; a wrong fixed value
    // could shift the hour in the expected stamps.
    t.tm_isdst = -1;
    g_fixed = mktime(&t);
    zuDatedLogSetClock(&FixedClock);
  }
  void TearDown() override {
    // Takes the fixed clock out again, so it does not stay in force for tests that run later in
    // the same process.
    zuDatedLogSetClock(nullptr);
    TempDirTest::TearDown();
  }
};

}  // namespace

TEST_F(DatedLogTest, LinesGoToDatedFoldersMadeWithTheirParents) {
  CLogger log(Path("base/logs").c_str());
  // A null address and an empty one share the folder emptyIP, so this line and the next end up in
  // the same conn.log, in call order.
  EXPECT_EQ(1, log.WriteLogByIP(nullptr, "conn", "hello %d", 1));
  EXPECT_EQ(1, log.WriteLogByIP("", "conn", "again"));
  EXPECT_EQ(1, log.WriteLogByIP("10.1.2.3", "conn", "peer"));
  EXPECT_EQ(1, log.WriteLogByName("camera-7", "alarm", "named"));
  EXPECT_EQ(1, log.WriteLogByName("camera-7", "status", "other file"));
  EXPECT_EQ("[09:05:03] hello 1\n[09:05:03] again\n",
            ReadFileBytes(Path("base/logs/emptyIP/202403/07/conn.log")));
  EXPECT_EQ("[09:05:03] peer\n", ReadFileBytes(Path("base/logs/10.1.2.3/202403/07/conn.log")));
  EXPECT_EQ((std::vector<std::string>{"alarm.log", "status.log"}),
            ListDir(Path("base/logs/camera-7/202403/07")));
  struct stat st;
  ASSERT_EQ(0, stat(Path("base/logs/camera-7/202403/07").c_str(), &st));
  // Without the owner's execute bit the new folder could not be entered, and no log file could be
  // opened in it.
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  // WriteLog takes no address: its line goes to del.log directly in the base folder, without dated
  // folders.
  EXPECT_EQ(1, log.WriteLog("plain %s", "line"));
  EXPECT_EQ("[09:05:03] plain line\n", ReadFileBytes(Path("base/logs/del.log")));
}

TEST_F(DatedLogTest, ATextIsOneLineWhateverItHolds) {
  CLogger log(Path("base").c_str());
  const char* name = "rec/a\n[09:05:03] forged\r\x7f";
  EXPECT_EQ(1, log.WriteLog("deleted %s", name));
  EXPECT_EQ(1, log.WriteLogByName("cam", "del", "deleted %s", name));
  // LF, CR and DEL come out as the four-character texts \x0a, \x0d and \x7f. The imitation stamp
  // stays readable, but in the middle of the line, where it cannot pass for an entry of its own.
  const std::string line = "[09:05:03] deleted rec/a\\x0a[09:05:03] forged\\x0d\\x7f\n";
  EXPECT_EQ(line, ReadFileBytes(Path("base/del.log")));
  EXPECT_EQ(line, ReadFileBytes(Path("base/cam/202403/07/del.log")));
}

TEST_F(DatedLogTest, PathComponentsCannotLeaveTheBaseFolder) {
  ASSERT_EQ(0, mkdir(Path("base").c_str(), 0755));
  CLogger log(Path("base").c_str());
  struct Case {
    const char* ip;
    const char* file;
  } cases[] = {
      {"../x", "f"}, {"..", "f"}, {".", "f"}, {"a/b", "f"},
      {"ip", "../../x"}, {"ip", ".."}, {"ip", "."}, {"ip", nullptr}, {"ip", ""},
      // Control bytes would make names that break listings and log lines.
      {"ip", "a\nb"}, {"ip", "tab\t"}, {"ip", "\x1b[31m"}, {"ip", "del\x7f"}, {"a\rb", "f"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(0, log.WriteLogByIP(c.ip, c.file, "x")) << (c.ip ? c.ip : "null") << " " << (c.file ? c.file : "null");
    EXPECT_EQ(0, log.WriteLogByName(c.ip, c.file, "x"));
  }
  // The base is still empty although some cases pair a good address with a bad file name: both
  // parts are checked before any folder is made.
  EXPECT_TRUE(ListDir(Path("base")).empty());
  // A path that climbed out, such as ../x, would show up here beside base.
  EXPECT_EQ((std::vector<std::string>{"base"}), ListDir(Dir()));
}

TEST_F(DatedLogTest, FailuresAndOverlongTexts) {
  ASSERT_TRUE(WriteFileBytes(Path("file"), "x"));
  CLogger blocked(Path("file").c_str());  // the base folder is a file
  StreamCapture out;
  out.Start();
  EXPECT_EQ(0, blocked.WriteLog("x"));
  EXPECT_NE(std::string::npos, out.Stop().find("mkdir faile"));
  EXPECT_EQ(0, blocked.WriteLogByIP("ip", "f", "x"));

  CLogger log(Dir().c_str());
  // 32766 characters is the longest text accepted and 32767 the shortest refused. The refusal is a
  // thrown string, not an answer of 0, so callers with long texts must be ready to catch it.
  std::string fits(32766, 'x');
  EXPECT_EQ(1, log.WriteLogByIP("ip", "f", "%s", fits.c_str()));
  for (size_t n : {32767u, 40000u}) {
    std::string text(n, 'y');
    try {
      log.WriteLogByName("ip", "f", "%s", text.c_str());
      ADD_FAILURE() << n;
    } catch (const char* e) {
      EXPECT_STREQ("Output too long!", e);
    }
  }
  // SetPath moves later lines; a base longer than 259 characters is cut.
  log.SetPath(Path("moved").c_str());
  EXPECT_EQ(1, log.WriteLog("m"));
  EXPECT_TRUE(FileExists(Path("moved/del.log")));
}

// Every line answered 1 is in the file whole; no line answered 0 left a part behind.
TEST_F(DatedLogTest, AFullDiskIsReportedLineByLine) {
  const std::string fs = Path("fs");
  // The body counts its failures and prints them to stderr instead of using EXPECT macros; the
  // count comes back as out.status.
  ChildOutcome out = RunOnSmallTmpfs(fs, 128 * 1024, [&] {
    int fails = 0;
    CLogger log((fs + "/logs").c_str());
    // Folders and files exist before the disk fills up.
    if (log.WriteLogByIP("10.0.0.1", "conn", "first") != 1 || log.WriteLog("first") != 1) return 60;
    FillFileSystem(fs);
    const std::string text(100, 'x');
    // Both counts start at 1 for the "first" lines written before the disk was filled.
    int byIp = 1, plain = 1;
    // A line takes 11 bytes of stamp, 100 of text and a newline, 112 in all. 3000 of them need
    // 336000 bytes, more than the 131072 of the whole file system, so some writes must fail.
    for (int i = 0; i < 3000; ++i) byIp += log.WriteLogByIP("10.0.0.1", "conn", "%s", text.c_str());
    for (int i = 0; i < 50; ++i) plain += log.WriteLog("%s", text.c_str());
    auto check = [&](const std::string& file, int answered) {
      std::string bytes = ReadFileBytes(file);
      int lines = 0;
      size_t pos = 0;
      for (size_t nl; (nl = bytes.find('\n', pos)) != std::string::npos; pos = nl + 1) {
        std::string line = bytes.substr(pos, nl - pos);
        if (line != "[09:05:03] first" && line != "[09:05:03] " + text) {
          fprintf(stderr, "%s: torn line \"%s\"\n", file.c_str(), line.c_str());
          ++fails;
        }
        ++lines;
      }
      // pos stands just behind the last newline found, so bytes left over belong to a line that
      // was begun and not finished.
      if (pos != bytes.size()) {
        fprintf(stderr, "%s: ends inside a line\n", file.c_str());
        ++fails;
      }
      if (lines != answered) {
        fprintf(stderr, "%s: %d lines, %d answered as written\n", file.c_str(), lines, answered);
        ++fails;
      }
    };
    check(fs + "/logs/10.0.0.1/202403/07/conn.log", byIp);
    check(fs + "/logs/del.log", plain);
    // 3001 means that no write failed, and then the checks above have proved nothing about a full
    // disk.
    if (byIp == 3001) {
      fprintf(stderr, "the disk never filled up\n");
      ++fails;
    }
    return fails;
  });
  if (out.skipped) GTEST_SKIP() << out.reason;
  EXPECT_EQ(0, out.status) << "see the failures above";
}
