// Exception reports: the log file, the host callback and the structured exception base.

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ZuTestSupport.h"
#include "os/ZuException.h"

namespace {

// Checks what exception reports look like and where they go: appended to a log file behind a time
// stamp, or handed to a callback without one. SaveFormat writes a single text at once, while a
// CZuException object gathers lines and SaveInfo writes them between two rules. The callback and
// the file name are process-wide, so the fixture resets both after each test. Two tests let many
// threads or processes write to one log and then parse it back to see that no report was cut. The
// structured exception base is tested on its own at the end.
struct UtcZone {
  UtcZone() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
} g_utc;

// A missing file reads as an empty string, so the comparison fails with a message. Binary mode
// keeps each \r\n as written.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

const std::string kRule(75, '=');
// Matches, for example, [2024-05-06 07:08:09.010]; the text follows the bracket with no space.
const char kStamp[] = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\])";

std::vector<std::string> g_received;
// push_back copies the text into a string, so the pointer is needed only during the call.
ZuErr Receive(const char* text) {
  g_received.push_back(text);
  return ZU_ErrSuccess;
}

class ExceptionLog : public zu::test::TempDirTest {
 protected:
  // Without this reset a later test in the same process would inherit the callback, the file name
  // or the received texts.
  void TearDown() override {
    CZuException::SetLogSaveFunc(nullptr);
    CZuException::SetLogFileName("default_exception.log");
    g_received.clear();
    zu::test::TempDirTest::TearDown();
  }
};

TEST_F(ExceptionLog, SaveFormatAppendsStampAndText) {
  time_t before = time(nullptr);
  EXPECT_EQ(ZU_ErrSuccess, CZuException::SaveFormat("x=%d", 5));
  EXPECT_EQ(ZU_ErrSuccess, CZuException::SaveFormat("%s", "y"));
  EXPECT_EQ(ZU_ErrSuccess, CZuException::SaveStackInfo());
  std::string log = ReadFile("default_exception.log");
  // regex_match must cover the whole log, so this also shows that no line ends are added and that
  // SaveStackInfo leaves a bare stamp.
  EXPECT_TRUE(std::regex_match(log, std::regex(std::string(kStamp) + "x=5" + kStamp + "y" + kStamp)))
      << log;
  // The stamp is the local time (UTC here).
  struct tm u;
  gmtime_r(&before, &u);
  char year[8];
  strftime(year, sizeof(year), "[%Y-", &u);
  EXPECT_EQ(0u, log.find(year)) << log;
}

TEST_F(ExceptionLog, SaveInfoWritesTheLinesBetweenRules) {
  CZuException e;
  e.AddInfoFormat("%s", "a");
  e.AddInfoFormat("b%d", 2);
  EXPECT_EQ(ZU_ErrSuccess, e.SaveInfo());
  EXPECT_EQ(ZU_ErrSuccess, e.SaveInfo());  // the lines are kept
  const std::string report = kRule + "\r\na\r\nb2\r\n" + kRule + "\r\n";
  std::string log = ReadFile("default_exception.log");
  EXPECT_TRUE(std::regex_match(log, std::regex(std::string(kStamp) + report + kStamp + report)))
      << log;
}

TEST_F(ExceptionLog, CallbackReplacesTheFile) {
  CZuException::SetLogSaveFunc(&Receive);
  CZuException::SaveFormat("x=%d", 5);
  CZuException e;
  e.AddInfoFormat("line");
  e.SaveInfo();
  CZuException::SaveStackInfo();
  // The callback sees the texts without stamps, and SaveStackInfo arrives as an empty string.
  EXPECT_EQ((std::vector<std::string>{"x=5", kRule + "\r\nline\r\n" + kRule + "\r\n", ""}),
            g_received);
  EXPECT_FALSE(Exists("default_exception.log"));

  CZuException::SetLogSaveFunc(nullptr);
  CZuException::SaveFormat("back");
  EXPECT_TRUE(Exists("default_exception.log"));
}

TEST_F(ExceptionLog, FileNameAndLostReports) {
  EXPECT_EQ(ZU_ErrSuccess, CZuException::SetLogFileName("custom.log"));
  CZuException::SaveFormat("one");
  EXPECT_TRUE(std::regex_match(ReadFile("custom.log"), std::regex(std::string(kStamp) + "one")));
  EXPECT_FALSE(Exists("default_exception.log"));
  EXPECT_EQ(ZU_ErrParamerErr, CZuException::SetLogFileName(nullptr));

  // A file that cannot be opened loses the report quietly.
  CZuException::SetLogFileName("missing-dir/x.log");
  EXPECT_EQ(ZU_ErrSuccess, CZuException::SaveFormat("lost"));
  EXPECT_FALSE(Exists("missing-dir/x.log"));
}

TEST_F(ExceptionLog, TextsAreCutAtTheirLimits) {
  CZuException::SetLogSaveFunc(&Receive);
  std::string longText(20000, 'q');
  CZuException::SaveFormat("%s", longText.c_str());
  CZuException e;
  e.AddInfoFormat("%s", longText.c_str());
  e.SaveInfo();
  ASSERT_EQ(2u, g_received.size());
  // Of the 20,000 characters, SaveFormat keeps 10,239 and an added line keeps 1,023; the rules and
  // line ends come on top of the line's limit.
  EXPECT_EQ(10239u, g_received[0].size());
  EXPECT_EQ(kRule + "\r\n" + std::string(1023, 'q') + "\r\n" + kRule + "\r\n", g_received[1]);
}

TEST_F(ExceptionLog, CopiesOwnTheirLines) {
  CZuException::SetLogSaveFunc(&Receive);
  CZuException a;
  a.AddInfoFormat("a");
  CZuException b(a);
  // Added to the copy only: a's report must still show the single line.
  b.AddInfoFormat("b");
  CZuException c;
  c.AddInfoFormat("old");
  c = b;  // replaces (and frees) c's lines
  // Freeing the old lines before copying would leave c empty here; its report must still hold both
  // a and b.
  c = c;  // harmless
  a.SaveInfo();
  b.SaveInfo();
  c.SaveInfo();
  const std::string r = kRule + "\r\n";
  EXPECT_EQ((std::vector<std::string>{r + "a\r\n" + r, r + "a\r\nb\r\n" + r, r + "a\r\nb\r\n" + r}),
            g_received);
}

// Long reports from many writers at once: writer w's report r is "{w.r:" followed by kBody
// copies of one letter of its own and "}". Counts the reports found whole, in order, in the
// log; anything else (a report cut by another one) ends the count.
constexpr int kBody = 10000;  // the longest report text is 10,239 characters

// Blocks on the pipe until every write end is closed, when read returns 0 for end of file. No byte
// is ever sent. Only an interrupted read is retried.
void SaveLongReports(int writer, int reports, int gate) {
  const std::string body(kBody, static_cast<char>('a' + writer));
  char go;
  while (read(gate, &go, 1) < 0 && errno == EINTR) {
  }  // all writers start together: the gate opens when its last writer end closes
  // A report such as "{7.49:", the body and "}" is 10,007 characters, under the 10,239 limit, so a
  // short one in the log was not cut by SaveFormat.
  for (int r = 0; r < reports; ++r) CZuException::SaveFormat("{%d.%d:%s}", writer, r, body.c_str());
}

// Walks the log report by report. The reason in why is set before each one is examined and cleared
// only when the walk reaches the end of the log, so an early return leaves the offset of the bad
// report.
int CountWholeReports(const std::string& log, int writers, std::string* why) {
  const std::regex head(std::string(kStamp) + R"(\{(\d+)\.(\d+):)");
  int whole = 0;
  size_t pos = 0;
  std::smatch m;
  while (pos < log.size()) {
    *why = "cut or mixed report at offset " + std::to_string(pos);
    // The head alone goes through the regex; the long body is compared directly.
    std::string start = log.substr(pos, 64);
    // match_continuous ties the match to the start of the piece, so stray bytes before a stamp are
    // not skipped. The stamp takes 25 characters and the head a few more, well within 64.
    if (!std::regex_search(start, m, head, std::regex_constants::match_continuous)) return whole;
    // The groups in m point into start, which lives for one pass of the loop, so they must be read
    // here.
    int w = std::stoi(m[1]);
    if (w >= writers) return whole;
    size_t body = pos + static_cast<size_t>(m[0].length());
    // Each writer has its own letter, so bytes from another writer inside this body make the
    // comparison fail.
    if (log.compare(body, kBody, std::string(kBody, static_cast<char>('a' + w))) != 0 ||
        log.compare(body + kBody, 1, "}") != 0)
      return whole;
    ++whole;
    pos = body + kBody + 1;
  }
  why->clear();
  return whole;
}

TEST_F(ExceptionLog, LongReportsOfConcurrentThreadsStayWhole) {
  const int kThreads = 8, kReports = 50;
  int gate[2];
  ASSERT_EQ(0, pipe(gate));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(SaveLongReports, t, kReports, gate[0]);
  // The threads share this process's descriptors, so closing the single write end releases them
  // all. The read end must stay open until they are joined.
  close(gate[1]);
  for (auto& t : threads) t.join();
  close(gate[0]);
  std::string why;
  // 8 threads with 50 reports each: 400 must be found.
  EXPECT_EQ(kThreads * kReports,
            CountWholeReports(ReadFile("default_exception.log"), kThreads, &why))
      << why;
}

TEST_F(ExceptionLog, LongReportsOfConcurrentProcessesStayWhole) {
  const int kProcesses = 4, kReports = 50;
  int gate[2];
  ASSERT_EQ(0, pipe(gate));
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each child inherits a write end. Kept open, it would stop this child's own read, and its
      // siblings', from ever reaching end of file.
      close(gate[1]);
      SaveLongReports(p, kReports, gate[0]);
      // Leaves at once, so the child neither goes on with the parent's test run nor flushes stdio
      // buffers copied from it.
      _exit(0);
    }
    children.push_back(pid);
  }
  close(gate[1]);
  // Unlike in the thread test, this can close early: each child has its own copy of the read end.
  close(gate[0]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string why;
  EXPECT_EQ(kProcesses * kReports,
            CountWholeReports(ReadFile("default_exception.log"), kProcesses, &why))
      << why;
}

TEST(StructuredException, BaseAnswers) {
  CZuStructuredException e;
  EXPECT_STREQ("", e.GetName());
  char buf[8] = "xyz";
  EXPECT_EQ(ZU_ErrSuccess, e.GetDescription(buf, sizeof(buf)));
  EXPECT_STREQ("", buf);
  // Made non-empty again, so the check shows that a one-byte buffer still receives its terminator.
  buf[0] = 'x';
  EXPECT_EQ(ZU_ErrSuccess, e.GetStackInfo(buf, 1));
  EXPECT_STREQ("", buf);
  EXPECT_EQ(ZU_ErrParamerErr, e.GetDescription(nullptr, 8));
  EXPECT_EQ(ZU_ErrParamerErr, e.GetDescription(buf, 0));
  EXPECT_EQ(ZU_ErrParamerErr, e.GetStackInfo(nullptr, 8));
  EXPECT_EQ(ZU_ErrParamerErr, e.GetStackInfo(buf, 0));

  // Catchable as the type the house catch blocks name.
  struct Named : CZuStructuredException {
    const char* GetName() const override { return "named"; }
  };
  try {
    throw Named();
  } catch (const CZuStructuredException& caught) {
    // Caught by reference, the object keeps its override; a copy of the base would answer the
    // empty name.
    EXPECT_STREQ("named", caught.GetName());
  }
}

}  // namespace
