// Typed log queries over files written by the logger and by the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ZuFsTestUtil.h"
#include "ZuTestSupport.h"
#include "ZuTimeTestUtil.h"
#include "log/ZuLogger.h"
#include "time/ZuTime.h"

using namespace zu::test;

using zu::test::SystemTime;

namespace {

std::string Line(const char* labelUtf8, const char* time, const std::string& text) {
  return Gbk(labelUtf8) + ":[" + time + "] " + text + "\n";
}

class QueryTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    h = zuLoggerCreate();
    zuLoggerSetPath(h, Dir().c_str());
  }
  void TearDown() override {
    zuLoggerDestory(h);
    TempDirTest::TearDown();
  }
  void* h = nullptr;
};

}  // namespace

TEST_F(QueryTest, AllTypesComeByFileThenInOrder) {
  ASSERT_TRUE(zuLoggerAddLog(h, "first", 1, 0));
  ASSERT_TRUE(zuLoggerAddLog(h, "second", 1, 0));
  ASSERT_TRUE(zuLoggerAddLog(h, "broken", 3, 0));
  ASSERT_EQ(3, zuLoggerQueryByType(h, -1));
  const char* texts[] = {"broken\n", "first\n", "second\n"};
  const int types[] = {3, 1, 1};
  for (int i = 0; i < 3; ++i) {
    LogItem item;
    EXPECT_EQ(2 - i, zuLoggerFetchLog(h, &item));
    EXPECT_EQ(types[i], item.nType);
    EXPECT_STREQ(texts[i], item.szLog);
    EXPECT_STREQ("zozuzove", item.szSection);
    EXPECT_TRUE(zuIsTimeValid(item.stLogTime));
  }
  LogItem untouched;
  memset(&untouched, 0x5A, sizeof(untouched));
  EXPECT_EQ(0, zuLoggerFetchLog(h, &untouched));
  EXPECT_EQ(0x5A5A5A5A, untouched.nType);
  // One type only; earlier unfetched results count in the answer.
  EXPECT_EQ(2, zuLoggerQueryByType(h, 1));
  EXPECT_EQ(3, zuLoggerQueryByType(h, 3));
}

TEST_F(QueryTest, InvalidAndEmptyRequests) {
  ZuSystemTime a = SystemTime(2024, 1, 1, 0, 0, 0), b = SystemTime(2024, 1, 2, 0, 0, 0), bad = SystemTime(2024, 13, 1, 0, 0, 0);
  EXPECT_EQ(-2, zuLoggerQueryByType(h, 1));  // no files
  EXPECT_EQ(-1, zuLoggerQueryByType(h, 7));
  EXPECT_EQ(-1, zuLoggerQueryByType(h, -2));
  EXPECT_EQ(-1, zuLoggerQueryByType(nullptr, 1));
  EXPECT_EQ(-1, zuLoggerQueryBySection(h, nullptr, "x", 1));
  EXPECT_EQ(-1, zuLoggerQuery(h, nullptr, "x", 1, a, b));
  EXPECT_EQ(-1, zuLoggerFetchLog(h, nullptr));
  EXPECT_EQ(-1, zuLoggerFetchSection(h, nullptr));
  ASSERT_TRUE(zuLoggerAddLog(h, "x", 1, 0));
  // Windows that are not valid read nothing and answer what waits.
  EXPECT_EQ(0, zuLoggerQueryByTime(h, 1, a, a));
  EXPECT_EQ(0, zuLoggerQueryByTime(h, 1, b, a));
  EXPECT_EQ(0, zuLoggerQueryByTime(h, 1, bad, b));
  // A valid window that holds none of the file's lines reads the file and finds nothing.
  EXPECT_EQ(0, zuLoggerQueryByTime(h, 1, a, b));
  EXPECT_EQ(1, zuLoggerQueryByType(h, 1));
  EXPECT_EQ(1, zuLoggerQuery(h, Dir().c_str(), "", 1, a, a));
  EXPECT_EQ(-2, zuLoggerQueryBySection(h, Path("missing").c_str(), "", -1));
}

TEST_F(QueryTest, WindowReadsRotatedFilesOnlyWhenTheyCanHoldIt) {
  const char* run = u8"运行消息";
  // Rotated in 2024-01-01 at 12:00: lines before the window; never read.
  ASSERT_TRUE(WriteFileBytes(Path("cam_running20240101120000000.log"),
                             Line(run, "2024-01-01 10:00:00:000", "old")));
  // Rotated later: its lines straddle the window's begin.
  ASSERT_TRUE(WriteFileBytes(Path("cam_running20240102120000000.log"),
                             Line(run, "2024-01-01 23:00:00:000", "before") +
                                 Line(run, "2024-01-02 01:00:00:000", "in rotated")));
  // Its first line is after the window's end: passed over.
  ASSERT_TRUE(WriteFileBytes(Path("cam_running20240105120000000.log"),
                             Line(run, "2024-01-04 00:00:00:000", "later")));
  ASSERT_TRUE(WriteFileBytes(Path("cam_running.log"),
                             Line(run, "2024-01-02 02:00:00:000", "in live") +
                                 Line(run, "2024-01-03 00:00:00:000", "at end") +
                                 Line(run, "2024-01-03 00:00:00:001", "after end") +
                                 "a foreign line\n"));
  ASSERT_TRUE(WriteFileBytes(Path("other_alarm.log"),
                             Line(u8"报警日志", "2024-01-02 05:00:00:000", "other section")));
  ZuSystemTime begin = SystemTime(2024, 1, 2, 0, 0, 0), end = SystemTime(2024, 1, 3, 0, 0, 0);
  ASSERT_EQ(3, zuLoggerQuery(h, Dir().c_str(), "cam.log", -1, begin, end));
  const char* expect[] = {"in rotated\n", "in live\n", "at end\n"};
  for (const char* e : expect) {
    LogItem item;
    zuLoggerFetchLog(h, &item);
    EXPECT_STREQ(e, item.szLog);
    EXPECT_STREQ("cam", item.szSection);
  }
  // All times: stamped files first, in stamp order; the foreign line is type 0 with no time.
  ASSERT_EQ(8, zuLoggerQueryBySection(h, Dir().c_str(), "cam", -1));
  const char* all[] = {"old\n",     "before\n",    "in rotated\n", "later\n",
                       "in live\n", "at end\n",    "after end\n", ""};
  for (const char* e : all) {
    LogItem item;
    zuLoggerFetchLog(h, &item);
    EXPECT_STREQ(e, item.szLog);
  }
  // The live file is always read: nothing found, nothing waiting.
  EXPECT_EQ(0, zuLoggerQuery(h, Dir().c_str(), "cam", -1, SystemTime(2030, 1, 1, 0, 0, 0),
                              SystemTime(2030, 1, 2, 0, 0, 0)));
  // Type 0 picks the foreign line of the live file.
  ASSERT_EQ(1, zuLoggerQueryBySection(h, Dir().c_str(), "cam", 0));
  LogItem item;
  zuLoggerFetchLog(h, &item);
  EXPECT_EQ(0, item.nType);
  EXPECT_EQ(0, item.stLogTime.wYear);
  EXPECT_STREQ("", item.szLog);
  // Without a section every "*.log" file is read, each item named by its file's base.
  ASSERT_EQ(1, zuLoggerQueryBySection(h, Dir().c_str(), nullptr, 4));
  zuLoggerFetchLog(h, &item);
  EXPECT_STREQ("other_alarm", item.szSection);
}

TEST_F(QueryTest, SectionsOfADirectory) {
  for (int t = 0; t < 5; ++t) ASSERT_TRUE(zuLoggerAddLog(h, "x", t, 0));
  ASSERT_TRUE(WriteFileBytes(Path("zozuzove_running20240101120000000.log"), "x\n"));
  ASSERT_TRUE(WriteFileBytes(Path("zozuzove_running20240102120000000.log"), "x\n"));
  ASSERT_TRUE(WriteFileBytes(Path("notes.txt"), "x\n"));
  ASSERT_EQ(0, mkdir(Path("dir.log").c_str(), 0755));
  EXPECT_EQ(5, zuLoggerQuerySections(h, Dir().c_str()));
  EXPECT_EQ(5, zuLoggerQuerySections(h, Dir().c_str()));
  EXPECT_EQ(5, zuLoggerQuerySections(h, nullptr));
  std::vector<std::string> got;
  char name[64];
  for (int left = 5; left > 0;) {
    int n = zuLoggerFetchSection(h, name);
    EXPECT_EQ(left - 1, n);
    left = n;
    got.push_back(name);
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ((std::vector<std::string>{"zozuzove_alarm", "zozuzove_error", "zozuzove_operate",
                                      "zozuzove_other", "zozuzove_running"}),
            got);
  EXPECT_EQ(0, zuLoggerFetchSection(h, name));
}

TEST_F(QueryTest, LongNamesAndLinesStayWithinTheirFields) {
  // A 250-byte base name of GBK characters whose 63rd byte would split a pair.
  std::string zh = Gbk(u8"中");
  std::string base = "a";
  while (base.size() < 249) base += zh;
  std::string file = base + ".log";
  std::string line = Line(u8"报警日志", "2024-01-02 05:00:00:000", std::string(2500, 'z'));
  ASSERT_TRUE(WriteFileBytes(Path(file), line));
  ASSERT_EQ(1, zuLoggerQuerySections(h, Dir().c_str()));
  char name[64 + 8];
  memset(name, 0x7F, sizeof(name));
  EXPECT_EQ(0, zuLoggerFetchSection(h, name));
  EXPECT_EQ(base.substr(0, 63), name);  // "a" + 31 pairs
  EXPECT_EQ(0x7F, static_cast<unsigned char>(name[64]));
  // A line longer than any the writer makes (2,500 bytes) is read as pieces of the reading
  // buffer.
  ASSERT_GE(zuLoggerQueryBySection(h, Dir().c_str(), nullptr, -1), 2);
  LogItem item;
  zuLoggerFetchLog(h, &item);
  EXPECT_EQ(4, item.nType);
  EXPECT_EQ(std::string(511, 'z'), item.szLog);
  EXPECT_EQ(base.substr(0, 63), item.szSection);
}

TEST_F(QueryTest, ResultsStopAtThirtyThousand) {
  std::string one = Line(u8"运行消息", "2024-01-02 05:00:00:000", "l");
  std::string bytes;
  bytes.reserve(one.size() * 40000);
  for (int i = 0; i < 40000; ++i) bytes += one;
  ASSERT_TRUE(WriteFileBytes(Path("zozuzove_running.log"), bytes));
  EXPECT_EQ(30000, zuLoggerQueryByType(h, 1));
  EXPECT_EQ(30000, zuLoggerQueryByType(h, -1));
  LogItem item;
  EXPECT_EQ(29999, zuLoggerFetchLog(h, &item));
}

TEST_F(QueryTest, DaySchemeReadsEveryDayDirectory) {
  zuLoggerSetPathType(h, Enum_PathType_Day);
  ASSERT_TRUE(zuLoggerAddLog(h, "today", 1, 0));
  ASSERT_EQ(0, mkdir(Path("20201").c_str(), 0755));
  ASSERT_EQ(0, mkdir(Path("20201/5").c_str(), 0755));
  ASSERT_TRUE(WriteFileBytes(Path("20201/5/zozuzove_running.log"),
                             Line(u8"运行消息", "2020-01-05 05:00:00:000", "old day")));
  ASSERT_EQ(2, zuLoggerQueryByType(h, 1));
  LogItem item;
  zuLoggerFetchLog(h, &item);
  EXPECT_STREQ("old day\n", item.szLog);
  zuLoggerFetchLog(h, &item);
  EXPECT_STREQ("today\n", item.szLog);
  EXPECT_EQ(1, zuLoggerQueryByTime(h, 1, SystemTime(2020, 1, 1, 0, 0, 0), SystemTime(2020, 2, 1, 0, 0, 0)));
}

TEST_F(QueryTest, LineBreaksOfATextStayInItsOneLineAndComeBackAsGiven) {
  // A break followed by what looks like a line of its own, with a forged label and time.
  const std::string forged = "door opened\n" + Gbk(u8"报警日志") + ":[2020-01-01 00:00:00:000] forged";
  const std::vector<std::string> texts = {
      forged,
      "cr\rlf\r\nend",
      std::string("nul\0inside", 10).substr(0, 3),  // a C text ends at its NUL
      "tab\tand\x1f\x7f",
      "path C:\\logs\\x1 stays",
      "written escape \\x0a and \\x5c and \\X7F",
      "trailing backslash \\",
      Gbk(u8"中文\n第二行"),
  };
  for (const std::string& t : texts) ASSERT_TRUE(zuLoggerAddLog(h, t.c_str(), 1, 0)) << t;
  // One line per entry in the file.
  const std::string file = ReadFileBytes(Path("zozuzove_running.log"));
  EXPECT_EQ(static_cast<size_t>(std::count(file.begin(), file.end(), '\n')), texts.size()) << file;
  ASSERT_EQ(static_cast<int>(texts.size()), zuLoggerQueryByType(h, 1));
  for (size_t i = 0; i < texts.size(); ++i) {
    LogItem item;
    zuLoggerFetchLog(h, &item);
    EXPECT_EQ(1, item.nType) << i;
    EXPECT_EQ(texts[i] + "\n", std::string(item.szLog)) << i;
  }
  // The forged line is no entry: a query of its type finds nothing.
  EXPECT_EQ(0, zuLoggerQueryByType(h, 4));
}

TEST_F(QueryTest, LinesOfWritersThatDidNotEscapeReadBackAsWritten) {
  // Texts as a writer that wrote every text as given left them: escapes typed into the text,
  // raw control bytes other than a line break, and a GBK character whose trail byte is '\'.
  const std::vector<std::string> older = {
      "recv \\x00\\x01\\x7f",
      "path C:\\x0a\\new",
      "colour \\x1b[0m off",
      "written \\x5c and \\X7F",
      "tab\tand bell\x07 raw",
      "escape \x1b[1m raw",
      "printable \\x41",
      "trailing \\",
      Gbk(u8"中") + "\x81\\x0a" + Gbk(u8"文"),
  };
  std::string file;
  for (const std::string& t : older) file += Line(u8"运行消息", "2024-01-02 05:00:00:000", t);
  // A line this writer marked, with an escaped NUL no writer makes: it is never cut there.
  file += Line(u8"运行消息", "2024-01-02 05:00:00:000e", "nul \\x00 kept\\x0aand on");
  ASSERT_TRUE(WriteFileBytes(Path("zozuzove_running.log"), file));
  // The writer adds to the same file: an escaped text and one that needs no escapes.
  ASSERT_TRUE(zuLoggerAddLog(h, "new\nline \\x0a", 1, 0));
  ASSERT_TRUE(zuLoggerAddLog(h, "typed \\x0a", 1, 0));
  std::vector<std::string> expect = older;
  expect.push_back("nul \\x00 kept\nand on");
  expect.push_back("new\nline \\x0a");
  expect.push_back("typed \\x0a");
  ASSERT_EQ(static_cast<int>(expect.size()), zuLoggerQueryByType(h, 1));
  for (size_t i = 0; i < expect.size(); ++i) {
    LogItem item;
    zuLoggerFetchLog(h, &item);
    EXPECT_EQ(expect[i] + "\n", std::string(item.szLog)) << i;
    EXPECT_TRUE(zuIsTimeValid(item.stLogTime)) << i;
  }
  // Only the line whose text needed escapes is marked; the other reads as an older writer's.
  const std::string bytes = ReadFileBytes(Path("zozuzove_running.log"));
  EXPECT_NE(std::string::npos, bytes.find("e] new\\x0aline \\x5cx0a\n")) << bytes;
  const size_t typed = bytes.find("] typed \\x0a\n");
  ASSERT_NE(std::string::npos, typed) << bytes;
  EXPECT_TRUE(bytes[typed - 1] >= '0' && bytes[typed - 1] <= '9') << bytes;
}
