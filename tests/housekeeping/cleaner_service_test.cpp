// Record cleaner service: the log writer's limits, the timer on the replaceable clock and the
// plain functions.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "ZuFsTestUtil.h"
#include "ZuTestSupport.h"
#include "file/ZuFileDel.h"
#include "file/cleaner/ZuRecordCleaner.h"
#include "time/ZuTime.h"

using namespace zu::test;

namespace {

// Tests the log writer, the timer, the timed cleaner and the plain functions on a clock that moves
// only when a test moves it. ClockTest installs FakeClock, which serves g_now; the value is atomic
// because a timer reads it while the test adds to it. Callbacks are collected in Ticks, and the
// tests wait in real time for a timer to notice a step. The last test puts the real clock back and
// starts a separate helper program.
std::atomic<unsigned long long> g_now{1000000};
// Splits the 64-bit milliseconds into two 32-bit halves; the starting value 1000000 fits in the
// low half and leaves the high one 0.
ZuErr FakeClock(ZuRelativeTime* t) {
  unsigned long long v = g_now.load();
  t->uiHigh = static_cast<unsigned int>(v >> 32);
  t->uiLow = static_cast<unsigned int>(v);
  return ZU_ErrSuccess;
}

// Collects the elapsed time each callback reports. The timer gets the object's address as its
// context, so the object must outlive the timer; the lock covers callbacks arriving while the test
// reads.
struct Ticks {
  std::mutex lock;
  std::vector<unsigned long> elapsed;
  static void Proc(void* self, unsigned long ms) {
    Ticks* t = static_cast<Ticks*>(self);
    std::lock_guard<std::mutex> g(t->lock);
    t->elapsed.push_back(ms);
  }
  // Returns a copy, so the caller can look through it without holding the lock.
  std::vector<unsigned long> Get() {
    std::lock_guard<std::mutex> g(lock);
    return elapsed;
  }
};

class ClockTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The clock is a global that earlier tests have moved on, so each test starts it again from
    // the same value.
    g_now = 1000000;
    zuSetRelativeTimeImpl(&FakeClock);
  }
  void TearDown() override {
    zuSetRelativeTimeImpl(nullptr);
    TempDirTest::TearDown();
  }
};

}  // namespace

TEST_F(ClockTest, LogFileOfFifteenMebibytesGoesAfterItsNextLine) {
  CCFileDleLogger log;
  ASSERT_EQ(1, log.SetLogPath(Path("a/b/c").c_str()));  // parents made
  ASSERT_EQ(1, log.SetCaption("clean"));
  std::string file = Path("a/b/c/clean.log");
  struct Case {
    // The limit is 15728640 bytes, compared with the size before the new line: at one byte less
    // the file stays, although the line then takes it past the limit.
    long long size;
    bool deleted;
  } cases[] = {{15LL * 1024 * 1024 - 1, false}, {15LL * 1024 * 1024, true}, {20LL * 1024 * 1024, true}};
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFileBytes(file, ""));
    // Extends the empty file to the wanted size without writing the bytes.
    ASSERT_EQ(0, truncate(file.c_str(), c.size));
    EXPECT_EQ(1, log.WriteLog("line %d", 1));
    EXPECT_EQ(!c.deleted, FileExists(file)) << c.size;
  }
  EXPECT_EQ(1, log.WriteLog("fresh"));
  std::string bytes = ReadFileBytes(file);
  // 22 characters of stamp and blank plus the 6 of "fresh" and its newline; anything more would
  // mean the old file had not been replaced.
  ASSERT_EQ(28u, bytes.size()) << bytes;
  EXPECT_EQ("] fresh\n", bytes.substr(20));
  EXPECT_EQ(1, log.WriteDebugLog("debug %s", "x"));
  EXPECT_NE(std::string::npos, ReadFileBytes(Path("a/b/c/Debug_clean.txt")).find("] debug x\n"));
}

// Pins the exact limits: a text of 32766 characters is written and one of 32767 throws a C string,
// while a caption of 255 is accepted and one of 256 refused.
TEST_F(ClockTest, OverlongLinesAndNamesAreRefused) {
  CCFileDleLogger log;
  ASSERT_EQ(1, log.SetLogPath(Dir().c_str()));
  ASSERT_EQ(1, log.SetCaption("clean"));
  std::string ok(32766, 'x'), tooLong(32767, 'x');
  EXPECT_EQ(1, log.WriteLog("%s", ok.c_str()));
  try {
    log.WriteLog("%s", tooLong.c_str());
    ADD_FAILURE() << "no exception";
  } catch (const char* e) {
    EXPECT_STREQ("Output too long!", e);
  }
  EXPECT_EQ(0, log.SetCaption(std::string(256, 'c').c_str()));
  EXPECT_EQ(0, log.SetLogPath(std::string(256, 'd').c_str()));
  EXPECT_EQ(1, log.SetCaption(std::string(255, 'c').c_str()));
  EXPECT_EQ(0, log.GetFullLogPath(nullptr));
  // Log does not create missing parent folders, unlike SetLogPath.
  EXPECT_EQ(0, log.Log(Path("no/such/dir/x.log").c_str(), "x"));
}

TEST_F(ClockTest, TimerFollowsTheReplaceableClock) {
  struct Case {
    const char* name;
    bool beginRun;
    bool runOnce;
  } cases[] = {{"periodic", false, false}, {"begin run", true, false}, {"run once", false, true}};
  for (const Case& c : cases) {
    Ticks ticks;
    CCFileDleTimer timer;
    timer.SetPollMs(1);
    timer.SetBeginRun(c.beginRun);
    timer.SetRunOnce(c.runOnce);
    ASSERT_EQ(1, timer.Begin(1000, &Ticks::Proc, &ticks)) << c.name;
    // Index of the first periodic tick: a begin run has already put one entry with 0 elapsed in
    // front of it.
    size_t first = c.beginRun ? 1 : 0;
    if (c.beginRun) {
      ASSERT_TRUE(WaitFor([&] { return ticks.Get().size() == 1; }, 5000));
    }
    // Gives the timer time to take its start before the clock moves; a step taken into the start
    // would be missing from the 1000 expected.
    usleep(50000);
    g_now += 999;
    usleep(50000);
    EXPECT_EQ(first, ticks.Get().size()) << c.name;  // real time passes, the clock does not
    // Completes the period: 999 + 1 = 1000, and not a millisecond earlier.
    g_now += 1;
    ASSERT_TRUE(WaitFor([&] { return ticks.Get().size() == first + 1; }, 5000)) << c.name;
    if (c.runOnce) {
      g_now += 5000;
      usleep(100000);
      EXPECT_EQ(first + 1, ticks.Get().size()) << c.name;
    } else {
      // The timer takes its new start once the callback has returned; a step of the clock made
      // before that is absorbed into the new start, so the clock steps again until a tick comes.
      bool ticked = false;
      for (int i = 0; i < 10 && !ticked; ++i) {
        g_now += 5000;
        ticked = WaitFor([&] { return ticks.Get().size() == first + 2; }, 1000);
      }
      ASSERT_TRUE(ticked) << c.name;
      // A jump over five periods gives one tick reporting all 5000 ms, not five ticks of 1000.
      EXPECT_EQ(5000u, ticks.Get()[first + 1]);
    }
    std::vector<unsigned long> got = ticks.Get();
    if (c.beginRun) {
      EXPECT_EQ(0u, got[0]);
    }
    EXPECT_EQ(1000u, got[first]) << c.name;
    EXPECT_EQ(1, timer.End());
  }
  CCFileDleTimer timer;
  Ticks t;
  EXPECT_EQ(0, timer.Begin(0, &Ticks::Proc, &t));
  EXPECT_EQ(0, timer.Begin(10, nullptr, &t));
}

TEST_F(ClockTest, CleanerPassesComeWithThePeriodAndInitCountsOnce) {
  // An expired leaf shows when a pass has run.
  mkdir(Path("rec").c_str(), 0755);
  mkdir(Path("rec/l").c_str(), 0755);
  ASSERT_TRUE(WriteFileBytes(Path("rec/l/f"), "x"));
  ASSERT_TRUE(SetAge(Path("rec/l/f"), 3 * 86400));
  ASSERT_TRUE(SetAge(Path("rec/l"), 3 * 86400));
  CSmartRecordCleaner cleaner;
  cleaner.Timer().SetPollMs(1);
  cleaner.Init(3000, false);
  cleaner.Init(100, true);  // ignored
  EXPECT_EQ(3000, cleaner.CurrentPeriodMs());
  cleaner.AddPath(Path("rec").c_str(), 1, 0);
  cleaner.Start();
  cleaner.Start();  // one timer
  // Two steps make 2000 ms, one short of the period. Had the second Init counted, its 100 ms would
  // have passed long before and the leaf would be empty.
  for (int tick = 1; tick <= 2; ++tick) {
    usleep(30000);
    g_now += 1000;
  }
  usleep(100000);
  EXPECT_TRUE(FileExists(Path("rec/l/f")));  // 2,000 ms of the 3,000
  g_now += 1000;
  EXPECT_TRUE(WaitFor([&] { return !FileExists(Path("rec/l/f")); }, 5000));
  cleaner.Stop();
}

TEST_F(ClockTest, RunOnceWithALongPeriodNeverPasses) {
  CSmartRecordCleaner cleaner;
  cleaner.Timer().SetPollMs(1);
  cleaner.Init(60000, true);
  mkdir(Path("rec").c_str(), 0755);
  cleaner.AddPath(Path("rec").c_str(), 10, 0);
  StreamCapture out;
  out.Start();
  cleaner.Start();
  // 70 steps of 1000 ms go past the 60000 ms period, so a pass would have had its chance to print.
  for (int i = 0; i < 70; ++i) {
    g_now += 1000;
    usleep(5000);
  }
  cleaner.Stop();
  EXPECT_EQ(std::string::npos, out.Stop().find("SmartFileDelete"));
}

TEST_F(ClockTest, PlainFunctionsIgnoreNullsAndPrintTheBannerEachTime) {
  zuFileDelAddPath(nullptr, 1, 1);
  zuFileDelRemovePath(nullptr);
  zuFileDelInitLogFileInfo(nullptr, "x");
  zuFileDelInitLogFileInfo("x", nullptr);
  StreamCapture out;
  out.Start();
  zuFileDelInitLogFileInfo(Path("logs/deep").c_str(), "clean");
  zuFileDelInitLogFileInfo(Path("other").c_str(), "other");
  std::string text = out.Stop();
  std::string star(51, '*');
  // The banner is expected twice although the second set-up is otherwise ignored, as the missing
  // folder shows below.
  std::string banner = star + "\n" + star + "\n****************VOdizArizir************************\n" +
                       star + "\n" + star + "\n";
  EXPECT_EQ(banner + banner, text);
  EXPECT_TRUE(FileExists(Path("logs/deep")));
  EXPECT_FALSE(FileExists(Path("other")));  // only the first set-up counts
  zuFileDelRemoveAllPath();
  zuFileDelStop();
}

TEST_F(ClockTest, ExitDuringAPassEndsThePassBeforeItsLog) {
  zuSetRelativeTimeImpl(nullptr);  // the helper runs on the real clock
  const int kLeaves = 1500;
  mkdir(Path("rec").c_str(), 0755);
  for (int i = 0; i < kLeaves; ++i) {
    std::string leaf = Path("rec/l" + std::to_string(i));
    mkdir(leaf.c_str(), 0755);
    // Ages one second apart, so no two leaves share a time.
    ASSERT_TRUE(SetAge(leaf, 3 * 86400 + i));  // empty for days: each one is removed and logged
  }
  std::vector<std::string> argv = Emulated({ZU_EXIT_HELPER, Dir()});
  std::vector<char*> args;
  // These point into the strings of argv, which must stay alive and unchanged until execvp; the
  // null added below ends the list.
  for (std::string& a : argv) args.push_back(&a[0]);
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The pass stopped early: the log ends in whole lines and some leaves are left.
  std::string log = ReadFileBytes(Path("log/clean.log"));
  // An empty log would mean the pass had not begun; a last byte other than a newline would mean a
  // line was cut off by the exit.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ('\n', log.back());
}
