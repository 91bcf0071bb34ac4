// Typed log writer: lines, names, filter, rotation, expiry and the day scheme.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <ctime>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "ZuFaultSupport.h"
#include "ZuFsTestUtil.h"
#include "ZuTestSupport.h"
#include "log/ZuLogger.h"
#include "log/ZuLoggerTesting.h"
#include "time/ZuTime.h"

using namespace zu::test;

namespace {

// Indexed by log type, 0 to 4, in the same order as kSuffix. Four characters make 8 bytes in GBK,
// the length ParseLines compares.
const char* const kLabelsUtf8[5] = {u8"其他日志", u8"运行消息", u8"操作日志", u8"错误日志",
                                    u8"报警日志"};
const char* const kSuffix[5] = {"_other", "_running", "_operate", "_error", "_alarm"};

// Splits file bytes into lines (each keeps no newline); checks each against the line format
// and returns {label type, text} per line. Lines that do not match give type -1.
std::vector<std::pair<int, std::string>> ParseLines(const std::string& bytes) {
  // The pattern starts after the 8 label bytes. It has no place for the 'e' that marks an escaped
  // line, so texts checked through ParseLines must be ones that need no escapes, or they come back
  // as -1.
  static const std::regex kRest(
      R"(:\[(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2}):(\d{3})\] ([^\n]*))");
  std::vector<std::pair<int, std::string>> out;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t nl = bytes.find('\n', pos);
    // A last line without a newline is still returned, so a torn end of a file shows up in the
    // results.
    std::string line = bytes.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? bytes.size() : nl + 1;
    int type = -1;
    for (int t = 0; t < 5; ++t)
      if (line.compare(0, 8, Gbk(kLabelsUtf8[t])) == 0) type = t;
    std::smatch m;
    // substr throws when the start lies beyond the end, so lines shorter than a label are given an
    // empty rest, which cannot match.
    std::string rest = line.size() >= 8 ? line.substr(8) : std::string();
    if (type < 0 || !std::regex_match(rest, m, kRest)) {
      // A line that does not match is handed back whole, label included, so that a caller can
      // print it.
      out.push_back({-1, line});
      continue;
    }
    out.push_back({type, m[8].str()});
  }
  return out;
}

// Gives a test its own temporary directory and a logger that writes there under the initial
// section "zozuzove". Only the path is changed from the logger's initial state.
class LoggerTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    h = zuLoggerCreate();
    zuLoggerSetPath(h, Dir().c_str());
  }
  // The logger goes first, while its directory still exists, since a test may have left its watch
  // thread running. The clock hook takes no handle and would outlast the test, so it is cleared
  // here, where a failed ASSERT cannot skip it.
  void TearDown() override {
    zuLoggerDestory(h);
    zuSetRelativeTimeImpl(nullptr);
    TempDirTest::TearDown();
  }
  // The live file of a type. The type is used as an index without a check and must be 0 to 4.
  std::string Typed(int type, const std::string& base = "zozuzove") {
    return Path(base + kSuffix[type] + ".log");
  }
  void* h = nullptr;
};

// Atomic because writer threads read it through FakeClock. Only the low 32 bits are driven, which
// is enough to step across their wrap.
std::atomic<unsigned int> g_clock{0};
ZuErr FakeClock(ZuRelativeTime* t) {
  t->uiHigh = 0;
  t->uiLow = g_clock.load();
  return ZU_ErrSuccess;
}

}  // namespace

// A logger without a path writes to "log" beside its own executable. The helper is therefore
// copied into the temporary directory, where its output can be found and is removed with the rest.
TEST_F(LoggerTest, NewLoggerWritesRunningLineBelowTheExecutablesDirectory) {
  std::string exe = Path("helper");
  ASSERT_TRUE(WriteFileBytes(exe, ReadFileBytes(ZU_LOG_HELPER)));
  ASSERT_EQ(0, chmod(exe.c_str(), 0755));
  std::vector<std::string> argv = Emulated({exe});
  std::vector<char*> args;
  // These pointers lead into the strings of argv, which must stay unchanged until execvp. The list
  // has to end in a null pointer.
  for (std::string& a : argv) args.push_back(&a[0]);
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // With another working directory, a log placed relative to it instead of to the executable
    // would not land where the test looks.
    chdir("/");
    execvp(args[0], args.data());
    // Reached only when execvp fails. _exit ends the forked copy without running the test
    // program's exit handlers, and 127 fails the status check in the parent.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  auto lines = ParseLines(ReadFileBytes(Path("log/zozuzove_running.log")));
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(1, lines[0].first);
  EXPECT_EQ("started", lines[0].second);
}

// One line per file, with the right label and text, also shows that no type strays into another's
// file.
TEST_F(LoggerTest, EachTypeGoesToItsFileWithItsLabel) {
  for (int t = 0; t < 5; ++t) ASSERT_TRUE(zuLoggerAddLog(h, ("text " + std::to_string(t)).c_str(), t, 0));
  for (int t = 0; t < 5; ++t) {
    auto lines = ParseLines(ReadFileBytes(Typed(t)));
    ASSERT_EQ(1u, lines.size()) << t;
    EXPECT_EQ(t, lines[0].first);
    EXPECT_EQ("text " + std::to_string(t), lines[0].second);
  }
}

TEST_F(LoggerTest, AddLogAcceptsAndRefuses) {
  struct Case {
    const char* name;
    const char* text;
    int type;
    int debug;
    int workMode;
    bool written;
  } cases[] = {
      {"type 5 is unknown", "x", 5, 0, 0, false},
      {"type -1 is unknown", "x", -1, 0, 0, false},
      {"null text", nullptr, 1, 0, 0, false},
      {"debug line in normal mode", "x", 0, 1, 0, false},
      {"debug line in debug mode", "x", 0, 1, 1, true},
      {"normal line in debug mode", "x", 2, 0, 1, true},
      {"empty text", "", 4, 0, 0, true},
  };
  // A fresh logger and a directory of its own per row, so the listing shows this row's write
  // alone. The answer must agree with the disk: true leaves a file, false leaves nothing.
  for (const Case& c : cases) {
    void* l = zuLoggerCreate();
    std::string dir = Path(c.name);
    zuLoggerSetPath(l, dir.c_str());
    zuLoggerSetWorkMode(l, c.workMode);
    EXPECT_EQ(c.written, zuLoggerAddLog(l, c.text, c.type, c.debug)) << c.name;
    EXPECT_EQ(c.written, !ListDir(dir).empty()) << c.name;
    zuLoggerDestory(l);
  }
  EXPECT_FALSE(zuLoggerAddLog(nullptr, "x", 1, 0));
  EXPECT_FALSE(zuLoggerSetSection(nullptr, "a"));
  zuLoggerSetPath(nullptr, "/x");  // ignored
}

// A plain cut at 511 would keep 510 b's and the first half of the pair. The whole pair goes
// instead, and the call still answers true for a shortened text.
TEST_F(LoggerTest, LongTextsAreCutAt511BytesBetweenGbkCharacters) {
  std::string ascii(600, 'a');
  std::string mixed = std::string(510, 'b') + Gbk(u8"中");  // the pair would end at byte 512
  ASSERT_TRUE(zuLoggerAddLog(h, ascii.c_str(), 1, 0));
  ASSERT_TRUE(zuLoggerAddLog(h, mixed.c_str(), 1, 0));
  auto lines = ParseLines(ReadFileBytes(Typed(1)));
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(std::string(511, 'a'), lines[0].second);
  EXPECT_EQ(std::string(510, 'b'), lines[1].second);
}

// The section ends at the first ".log", wherever that stands, so "rec.log.bak" becomes "rec" while
// "app.txt" stays whole. An empty section is allowed and leaves just the suffix as the name.
TEST_F(LoggerTest, SectionNamesAndDirectories) {
  struct Case {
    const char* section;
    bool accepted;
    const char* file;  // running file written afterwards
  } cases[] = {
      {"app", true, "app_running.log"},
      {"app.log", true, "app_running.log"},
      {"app.txt", true, "app.txt_running.log"},
      {"rec.log.bak", true, "rec_running.log"},
      {"", true, "_running.log"},
  };
  for (const Case& c : cases) {
    void* l = zuLoggerCreate();
    // The "s_" prefix gives the empty section a directory name of its own too.
    std::string dir = Path(std::string("s_") + c.section);
    zuLoggerSetPath(l, dir.c_str());
    EXPECT_EQ(c.accepted, zuLoggerSetSection(l, c.section)) << c.section;
    ASSERT_TRUE(zuLoggerAddLog(l, "x", 1, 0));
    EXPECT_TRUE(FileExists(dir + "/" + c.file)) << c.section;
    zuLoggerDestory(l);
  }
  // Refused names keep the old section.
  std::string head64(64, 'n'), stored64 = std::string(60, 'n');  // 60 + ".log" = 64 bytes
  EXPECT_FALSE(zuLoggerSetSection(h, (head64 + ".log").c_str()));
  EXPECT_FALSE(zuLoggerSetSection(h, stored64.c_str()));
  // The limit counts the name with ".log" added: 59 + 4 = 63 bytes is accepted, 60 + 4 = 64 is
  // not. This name must survive the null request that follows.
  EXPECT_TRUE(zuLoggerSetSection(h, std::string(59, 'n').c_str()));
  EXPECT_FALSE(zuLoggerSetSection(h, nullptr));
  ASSERT_TRUE(zuLoggerAddLog(h, "x", 3, 0));
  EXPECT_TRUE(FileExists(Path(std::string(59, 'n') + "_error.log")));

  // A ".log" inside the directory name is part of the directory.
  std::string logs = Path("app.logs");
  zuLoggerSetPath(h, logs.c_str());
  ASSERT_TRUE(zuLoggerAddLog(h, "x", 1, 0));
  EXPECT_TRUE(FileExists(logs + "/" + std::string(59, 'n') + "_running.log"));
  // A directory of 512 bytes is refused; the old one stays.
  zuLoggerSetPath(h, (Dir() + "/" + std::string(511 - Dir().size(), 'd')).c_str());
  ASSERT_TRUE(zuLoggerAddLog(h, "y", 1, 0));
  EXPECT_EQ(2u, ParseLines(ReadFileBytes(logs + "/" + std::string(59, 'n') + "_running.log")).size());
}

// Level 1 drops a line whose text and type equal the last written one, level 2 drops whatever
// comes, both while at most 1000 ticks have passed. A dropped line does not restart the window:
// "a" passes at 2001 because 1001 ticks have gone by since 1000, although it was also tried at
// 2000.
TEST_F(LoggerTest, RepeatFilterWindowsOnTheRelativeClock) {
  zuSetRelativeTimeImpl(&FakeClock);
  struct Step {
    unsigned int clock;
    const char* text;
    int type;
    bool written;
  };
  // The wrap row needs unsigned 32-bit subtraction: 0x100 - 0xFFFFFF00 is 512 and drops, 0x400 -
  // 0xFFFFFF00 is 1280 and passes. The row at clock 0 needs the filter to know that no line came
  // before, as a stored time of 0 would look like a repeat.
  struct Case {
    const char* name;
    int level;
    std::vector<Step> steps;
  } cases[] = {
      {"level 0 keeps repeats", 0, {{1000, "a", 1, true}, {1000, "a", 1, true}}},
      {"level 1 drops a repeat within the window",
       1,
       {{1000, "a", 1, true},
        {1500, "a", 1, false},
        {2000, "a", 1, false},  // exactly at the window's edge
        {2001, "a", 1, true},
        {2001, "b", 1, true},
        {2002, "b", 2, true}}},
      {"level 1 across the 32-bit wrap",
       1,
       {{0xFFFFFF00u, "a", 1, true}, {0x100u, "a", 1, false}, {0x400u, "a", 1, true}}},
      {"level 2 drops any line within the window",
       2,
       {{1000, "a", 1, true}, {1999, "b", 3, false}, {2001, "c", 4, true}}},
      {"the first line passes whatever the clock", 2, {{0, "a", 1, true}}},
  };
  for (const Case& c : cases) {
    void* l = zuLoggerCreate();
    zuLoggerSetPath(l, Path(c.name).c_str());
    zuLoggerSetFilter(l, c.level, 1000);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      // Set before the call, because the logger asks the clock while it handles the line.
      g_clock = c.steps[i].clock;
      EXPECT_EQ(c.steps[i].written, zuLoggerAddLog(l, c.steps[i].text, c.steps[i].type, 0))
          << c.name << " step " << i;
    }
    zuLoggerDestory(l);
  }
}

TEST_F(LoggerTest, RotationRenamesAFileThatReachedTheLimit) {
  std::string text(100, 'r');
  // 10 lines of about 140 bytes: above 1 KiB.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(zuLoggerAddLog(h, text.c_str(), 1, 0));
  ASSERT_TRUE(zuLoggerAddLog(h, "small", 3, 0));
  // The first number is the size limit in KiB. The ten lines of 136 bytes make 1360, above 1024,
  // while the single "small" line takes 41.
  zuLoggerSetWatchInfo(h, 1, 30, 1);
  time_t before = time(nullptr);
  zuLoggerRunWatchPass(h);
  EXPECT_FALSE(FileExists(Typed(1)));
  EXPECT_TRUE(FileExists(Typed(3)));  // below the limit
  std::vector<std::string> files = ListDir(Dir());
  std::regex rotated(R"(zozuzove_running(\d{4})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})(\d{3})\.log)");
  std::smatch m;
  std::string found;
  for (const std::string& f : files)
    if (std::regex_match(f, m, rotated)) found = f;
  ASSERT_FALSE(found.empty());
  // Matched again because the loop reuses m for each name, so a later name that fails would have
  // wiped the groups. The groups also point into the matched string, and found stays unchanged
  // while they are read.
  ASSERT_TRUE(std::regex_match(found, m, rotated));
  struct tm tmv = {};
  tmv.tm_year = std::stoi(m[1]) - 1900;
  tmv.tm_mon = std::stoi(m[2]) - 1;
  tmv.tm_mday = std::stoi(m[3]);
  tmv.tm_hour = std::stoi(m[4]);
  tmv.tm_min = std::stoi(m[5]);
  tmv.tm_sec = std::stoi(m[6]);
  // The stamp is local time, and -1 lets mktime work out whether daylight saving applies. A wrong
  // guess would shift the result by an hour and fail the two-second check.
  tmv.tm_isdst = -1;
  EXPECT_LE(std::labs(static_cast<long>(mktime(&tmv) - before)), 2L);
  EXPECT_EQ(10u, ParseLines(ReadFileBytes(Path(found))).size());
  // Rotation only renames. The next line creates the live file anew, so it holds that line alone.
  ASSERT_TRUE(zuLoggerAddLog(h, "after", 1, 0));
  EXPECT_EQ(1u, ParseLines(ReadFileBytes(Typed(1))).size());
}

TEST_F(LoggerTest, LimitsOfTwoGibibytesAndMoreAreNotReached) {
  ASSERT_TRUE(zuLoggerAddLog(h, "small", 1, 0));
  // 2 * 1024 * 1024 KiB is 2^31 bytes, one more than a signed 32-bit number holds, and 0x7FFFFFFF
  // * 1024 would wrap to -1024. A limit turned negative would make the smallest file look too
  // large.
  for (int kib : {2 * 1024 * 1024, 0x7FFFFFFF}) {
    zuLoggerSetWatchInfo(h, kib, 30, 1);
    zuLoggerRunWatchPass(h);
    EXPECT_TRUE(FileExists(Typed(1))) << kib;
  }
}

TEST_F(LoggerTest, WatchThreadRotatesAfterItsSteps) {
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(zuLoggerAddLog(h, std::string(100, 'w').c_str(), 2, 0));
  zuLoggerSetTestStep(h, 1);
  zuLoggerSetWatchInfo(h, 1, 30, 2);
  // Nothing here runs a pass by hand, so the rename has to come from the logger's own thread. The
  // 20 lines make 2720 bytes, above the limit of 1 KiB.
  EXPECT_TRUE(WaitFor([&] { return !FileExists(Typed(2)); }, 20000));
}

// The type that decides how long a file is kept comes from the first 8 bytes of its content, and
// its age from the file time. Content without a known label counts as type 0, which is gone at 31
// days. The spare hour in some ages keeps them clear of a day's edge.
TEST_F(LoggerTest, ExpiryDeletesOldFilesByTheirLabelAndJournalsThem) {
  const long long kDay = 86400;
  struct File {
    const char* name;
    int label;  // -1: foreign content
    long long age;
    bool kept;
  } files[] = {
      {"a_error.log", 3, 4 * kDay + 3600, false},    // error keeps 3 days
      {"b_error.log", 3, 2 * kDay + 3600, true},
      {"c_running.log", 1, 4 * kDay + 3600, true},   // running keeps 30
      {"d_running.log", 1, 31 * kDay, false},
      {"foreign.log", -1, 31 * kDay, false},         // type 0
      {"short.log", -2, 31 * kDay, false},           // fewer than 8 bytes: type 0
      {"zozuzove.log", 1, 40 * kDay, true},          // named like the section
      {"old.txt", 3, 40 * kDay, true},               // not "*.log"
  };
  for (const File& f : files) {
    std::string content = f.label >= 0 ? Gbk(kLabelsUtf8[f.label]) + ":[2020-01-01 00:00:00:000] x\n"
                          : f.label == -1 ? std::string("not a log line\n")
                                          : std::string("abc");
    ASSERT_TRUE(WriteFileBytes(Path(f.name), content));
    ASSERT_TRUE(SetAge(Path(f.name), f.age));
  }
  // A limit of 0 KiB rotates nothing: the kept files hold more than 0 bytes and must still have
  // their names at the end.
  zuLoggerSetWatchInfo(h, 0, 3, 3);
  // Expired files are removed on the fifth pass only, so four passes must leave every file in
  // place.
  for (int i = 0; i < 4; ++i) zuLoggerRunWatchPass(h);
  for (const File& f : files) EXPECT_TRUE(FileExists(Path(f.name))) << "before the fifth pass " << f.name;
  zuLoggerRunWatchPass(h);
  std::set<std::string> deleted;
  for (const File& f : files) {
    EXPECT_EQ(f.kept, FileExists(Path(f.name))) << f.name;
    if (!f.kept) deleted.insert(Path(f.name));
  }
  std::string journal = ReadFileBytes(Path("DelLog.log"));
  std::regex line("\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\] " + Gbk(u8"删除过期日志") + ":([^\n]*)\n");
  std::set<std::string> journalled;
  for (std::sregex_iterator it(journal.begin(), journal.end(), line), end; it != end; ++it)
    journalled.insert((*it)[1].str());
  // Compared as sets, because the order of deletion is not fixed. A file deleted without an entry
  // fails this, and so does an entry for a file that was kept.
  EXPECT_EQ(deleted, journalled) << journal;
}

// A line break is legal in a file name and could pass for a second journal entry. The journal
// writes control bytes as \x0a and \x1b instead.
TEST_F(LoggerTest, TheJournalNamesEachDeletedFileOnOneLine) {
  const std::string name = "a\n[2020-01-01 00:00:00] forged\x1b.log";
  ASSERT_TRUE(WriteFileBytes(Path(name), "not a log line\n"));
  ASSERT_TRUE(SetAge(Path(name), 31 * 86400LL));
  zuLoggerSetWatchInfo(h, 0, 3, 3);
  for (int i = 0; i < 5; ++i) zuLoggerRunWatchPass(h);
  EXPECT_FALSE(FileExists(Path(name)));
  std::string journal = ReadFileBytes(Path("DelLog.log"));
  // Four backslashes here are two in the pattern and one in the journal. regex_match must cover
  // the whole file, so an extra line fails the test.
  std::regex line("\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\] " + Gbk(u8"删除过期日志") + ":" +
                  Path("") + "a\\\\x0a\\[2020-01-01 00:00:00\\] forged\\\\x1b\\.log\n");
  EXPECT_TRUE(std::regex_match(journal, line)) << journal;
}

TEST_F(LoggerTest, DayScheme) {
  zuLoggerSetPathType(h, Enum_PathType_Day);
  // The trailing slash must not double in the paths, since the journal is searched further down
  // for paths with a single one.
  zuLoggerSetPath(h, (Dir() + "/").c_str());
  std::string dayDir;
  for (int attempt = 0; attempt < 2; ++attempt) {  // once more when midnight passed meanwhile
    time_t now = time(nullptr);
    struct tm a;
    localtime_r(&now, &a);
    ASSERT_TRUE(zuLoggerAddLog(h, "day line", 3, 0));
    char buf[64];
    // Month and day have no leading zero: 5 January 2020 is "20201/5", the form of the old
    // directory made below.
    snprintf(buf, sizeof(buf), "%d%d/%d", a.tm_year + 1900, a.tm_mon + 1, a.tm_mday);
    dayDir = Path(buf);
    if (FileExists(dayDir + "/zozuzove_error.log")) break;
  }
  ASSERT_TRUE(FileExists(dayDir + "/zozuzove_error.log"));
  EXPECT_EQ("day line", ParseLines(ReadFileBytes(dayDir + "/zozuzove_error.log"))[0].second);

  // Rotation of today's files.
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(zuLoggerAddLog(h, std::string(100, 'd').c_str(), 3, 0));
  // An old day directory: its expired file goes, then the directory.
  ASSERT_EQ(0, mkdir(Path("20201").c_str(), 0755));
  ASSERT_EQ(0, mkdir(Path("20201/5").c_str(), 0755));
  // The time in the brackets is unreadable on purpose of the check: the label and the file time
  // set below decide, with 10 days for an error line and 40 for a running one.
  ASSERT_TRUE(WriteFileBytes(Path("20201/5/zozuzove_error.log"), Gbk(kLabelsUtf8[3]) + ":[x] y\n"));
  ASSERT_TRUE(WriteFileBytes(Path("20201/5/zozuzove_running.log"), Gbk(kLabelsUtf8[1]) + ":[x] y\n"));
  ASSERT_TRUE(SetAge(Path("20201/5/zozuzove_error.log"), 10 * 86400));
  ASSERT_TRUE(SetAge(Path("20201/5/zozuzove_running.log"), 40 * 86400));
  zuLoggerSetWatchInfo(h, 1, 3, 3);
  for (int i = 0; i < 5; ++i) zuLoggerRunWatchPass(h);
  EXPECT_FALSE(FileExists(Path("20201/5")));
  EXPECT_FALSE(FileExists(dayDir + "/zozuzove_error.log"));
  bool rotated = false;
  // The '2' is the first digit of the stamp's year, which tells a rotated file from the live
  // "zozuzove_error.log".
  for (const std::string& f : ListDir(dayDir)) rotated |= f.rfind("zozuzove_error2", 0) == 0;
  EXPECT_TRUE(rotated);
  // The journal lies in the base directory, not in a day's, so it outlives the directories that
  // expire.
  std::string journal = ReadFileBytes(Path("DelLog.log"));
  EXPECT_NE(std::string::npos, journal.find(Path("20201/5/zozuzove_error.log")));
  EXPECT_NE(std::string::npos, journal.find(Path("20201/5/zozuzove_running.log")));
}

TEST_F(LoggerTest, ConcurrentWritersLoseNoLineWhileFilesRotate) {
  // No text is used twice, so the filter may refuse none of them, even with the threads sharing
  // its memory of the last line.
  zuLoggerSetFilter(h, 1, 1000);
  zuLoggerSetWatchInfo(h, 1, 30, 1);
  const int kThreads = 8, kLines = 300;
  std::atomic<bool> done{false};
  std::thread rotator([&] {
    while (!done) zuLoggerRunWatchPass(h);
  });
  std::vector<std::thread> writers;
  std::atomic<int> refused{0};
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        std::string text = "t" + std::to_string(t) + "-" + std::to_string(i);
        if (!zuLoggerAddLog(h, text.c_str(), 1, 0)) ++refused;
        // Repeats of the last line are dropped, other threads' lines pass.
      }
    });
  for (std::thread& w : writers) w.join();
  // Set only after the writers are joined, so rotation goes on through the last write. The files
  // are listed after the rotator has stopped, when names no longer change.
  done = true;
  rotator.join();
  EXPECT_EQ(0, refused.load());
  std::map<std::string, int> seen;
  int files = 0;
  for (const std::string& f : ListDir(Dir())) {
    if (f.rfind("zozuzove_running", 0) != 0) continue;
    ++files;
    for (auto& l : ParseLines(ReadFileBytes(Path(f)))) {
      EXPECT_EQ(1, l.first);
      ++seen[l.second];
    }
  }
  EXPECT_GT(files, 1);
  // 8 * 300 = 2400 different texts must be found. Two rotations close together must not take the
  // same name, or the second rename would replace a file and its lines would be missing here.
  EXPECT_EQ(static_cast<size_t>(kThreads * kLines), seen.size());
  // A count of 2 would mean a line was written twice, for example by a retry after a rename.
  for (auto& s : seen) EXPECT_EQ(1, s.second) << s.first;
}

TEST_F(LoggerTest, EqualLinesFromManyThreadsPassTheFilterOnce) {
  zuSetRelativeTimeImpl(&FakeClock);
  // The clock stands still, so the 400 calls fall into one window. Exactly one true answer
  // requires the comparison with the last line and its update to be one step; otherwise two
  // threads could both find no earlier line.
  g_clock = 5000;
  zuLoggerSetFilter(h, 1, 1000);
  std::atomic<int> written{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([&] {
      for (int i = 0; i < 50; ++i)
        if (zuLoggerAddLog(h, "same", 1, 0)) ++written;
    });
  for (std::thread& w : writers) w.join();
  EXPECT_EQ(1, written.load());
  EXPECT_EQ(1u, ParseLines(ReadFileBytes(Typed(1))).size());
}

// On a full disk a line is written whole or not at all: once space is back, the next lines
// start on lines of their own and every line answered true reads back intact.
TEST_F(LoggerTest, AFullDiskLeavesNoPartOfALine) {
  const std::string fs = Path("fs");
  // The body reports by stderr and by its count of failures, which comes back as out.status,
  // instead of using the test macros.
  ChildOutcome out = RunOnSmallTmpfs(fs, 128 * 1024, [&] {
    void* lg = zuLoggerCreate();
    zuLoggerSetPath(lg, fs.c_str());
    int fails = 0;
    std::vector<std::string> written;
    // Only texts answered true are recorded, so written is the exact content the file must have at
    // the end.
    auto add = [&](const std::string& text) {
      if (zuLoggerAddLog(lg, text.c_str(), 1, 0)) written.push_back(text);
    };
    add("first");
    FillFileSystem(fs);
    int refused = 0;
    // Space is handed out in pages, so the first few lines of about 344 bytes may still fit into
    // the file's last page. 200 lines are far more than that page can take.
    for (int i = 0; i < 200; ++i) {
      size_t before = written.size();
      add("full " + std::to_string(i) + " " + std::string(300, 'x'));
      refused += written.size() == before;
    }
    // Removing the ballast frees the space again, so the lines that follow must succeed and start
    // on lines of their own.
    unlink((fs + "/ballast").c_str());
    for (int i = 0; i < 3; ++i) add("after " + std::to_string(i));
    zuLoggerDestory(lg);
    auto lines = ParseLines(ReadFileBytes(fs + "/zozuzove_running.log"));
    std::vector<std::string> read;
    for (auto& l : lines) {
      if (l.first != 1) {
        fprintf(stderr, "damaged line: %s\n", l.second.c_str());
        ++fails;
      }
      read.push_back(l.second);
    }
    // Order counts as well as content. A refused line that left bytes behind would show up as an
    // extra or damaged entry.
    if (read != written) {
      fprintf(stderr, "%zu lines read, %zu answered as written\n", read.size(), written.size());
      for (size_t i = 0; i < read.size() && i < written.size(); ++i)
        if (read[i] != written[i]) {
          fprintf(stderr, "line %zu reads \"%s\"\n", i, read[i].c_str());
          break;
        }
      ++fails;
    }
    // Keeps the test from passing without having tested anything: at least one line must be
    // refused, and "first" and the three "after" lines make the minimum of 4.
    if (refused == 0 || written.size() < 4 || written.back() != "after 2") {
      fprintf(stderr, "the disk never filled up or never came back\n");
      ++fails;
    }
    return fails;
  });
  if (out.skipped) GTEST_SKIP() << out.reason;
  EXPECT_EQ(0, out.status) << "see the failures above";
}
