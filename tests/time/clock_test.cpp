// Local time, setting the clock (through the command runner only) and the millisecond clocks.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "ZuTestSupport.h"
#include "time/ZuTime.h"

namespace {

// Compares the local time, clock setting and millisecond clocks with values worked out in each
// test. A static object puts the process on UTC before main runs, so calendar fields can be
// checked against gmtime_r. Setting the clock is seen only through CommandRecorder, which lists
// the command lines and can answer a chosen one with a failing status. The relative clocks are
// read from the system first and then through a host function; that function is process-wide, so
// the test that installs it also removes it.
struct UtcZone {
  UtcZone() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
} g_utc;

TEST(Clock, LocalTimeFollowsTheCalendarClock) {
  // A reading that straddles a second cannot be compared, so it is retried; only three straddles
  // in a row reach the FAIL below.
  for (int attempt = 0; attempt < 3; ++attempt) {
    time_t before = time(nullptr);
    ZuSystemTime t;
    // Filled with 0xff so that a field left unwritten shows up as wrong instead of passing as a
    // zero.
    memset(&t, 0xff, sizeof(t));
    ASSERT_EQ(ZU_ErrSuccess, zuGetLocalTime(&t));
    time_t after = time(nullptr);
    if (before != after) continue;  // a second boundary passed in between
    struct tm u;
    gmtime_r(&before, &u);
    EXPECT_EQ(u.tm_year + 1900, t.wYear);
    EXPECT_EQ(u.tm_mon + 1, t.wMonth);
    EXPECT_EQ(u.tm_mday, t.wDay);
    EXPECT_EQ(u.tm_wday, t.wDayOfWeek);  // 0 = Sunday
    EXPECT_EQ(u.tm_hour, t.wHour);
    EXPECT_EQ(u.tm_min, t.wMinute);
    EXPECT_EQ(u.tm_sec, t.wSecond);
    EXPECT_LT(t.wMilliseconds, 1000);
    return;
  }
  FAIL() << "clock kept crossing second boundaries";
}

TEST(Clock, SetLocalTimeRunsDateThenHwclock) {
  zu::test::CommandRecorder rec;
  // The third value is the day of the week, not the day: 0 is skipped and 6 becomes the 06. The 10
  // milliseconds do not reach the command either.
  ZuSystemTime t = {2024, 5, 0, 6, 7, 8, 9, 10};
  EXPECT_EQ(ZU_ErrSuccess, zuSetLocalTime(&t));
  EXPECT_EQ((std::vector<std::string>{"date -s '2024-05-06 07:08:09'", "hwclock -w"}),
            rec.Commands());
}

TEST(Clock, SetLocalTimeFailures) {
  struct {
    const char* needle;
    int status;
    size_t commands;
  } cases[] = {
      {"date -s", -1, 1},  // shell could not be started: hwclock is not run
      {"date -s", 256, 1},  // date refused the time: nothing to copy to the hardware clock
      {"hwclock", -1, 2},
      {"hwclock", 256, 2},
  };
  for (const auto& c : cases) {
    zu::test::CommandRecorder rec;
    rec.On(c.needle, c.status);
    ZuSystemTime t = {1999, 12, 0, 31, 23, 59, 58, 0};
    EXPECT_EQ(ZU_ErrUnknow, zuSetLocalTime(&t)) << c.needle << " " << c.status;
    std::vector<std::string> cmds = rec.Commands();
    ASSERT_EQ(c.commands, cmds.size()) << c.needle << " " << c.status;
    EXPECT_EQ("date -s '1999-12-31 23:59:58'", cmds[0]);
  }
}

TEST(Clock, RelativeSpansWrap) {
  int span = 0;
  // Modulo 2^32, 4294967291 is -5, so 5 minus it is 10; swapping the arguments gives -10.
  EXPECT_EQ(ZU_ErrSuccess, zuGetRelativeTimeSpan(5, 4294967291u, &span));
  EXPECT_EQ(10, span);
  EXPECT_EQ(ZU_ErrSuccess, zuGetRelativeTimeSpan(4294967291u, 5, &span));
  EXPECT_EQ(-10, span);
  long long lspan = 0;
  EXPECT_EQ(ZU_ErrSuccess, zuGetSafeRelativeTimeSpan(5, 10, &lspan));
  EXPECT_EQ(-5, lspan);
  // The 64-bit span must not be narrowed: 0xffffffff cut to an int would read as -1.
  EXPECT_EQ(ZU_ErrSuccess, zuGetSafeRelativeTimeSpan(0x100000000ull, 1, &lspan));
  EXPECT_EQ(0xffffffffll, lspan);
}

TEST(Clock, RealClocks) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned int rel = 0;
  ASSERT_EQ(ZU_ErrSuccess, zuGetRelativeTime(&rel));
  // Multiplied in 64 bits and then cut to the low 32, the same range as rel.
  unsigned int expected =
      static_cast<unsigned int>(static_cast<unsigned long long>(now.tv_sec) * 1000ull +
                                now.tv_nsec / 1000000);
  int diff = 0;
  zuGetRelativeTimeSpan(rel, expected, &diff);
  EXPECT_LE(abs(diff), 1000);

  unsigned long long a = 0, b = 0;
  ASSERT_EQ(ZU_ErrSuccess, zuGetSafeRelativeTime(&a));
  struct timespec raw;
  // Read between a and b, so a <= rawMs <= b ties the reading to this clock. The pause comes after
  // it and separates a from b by at least 20 ms.
  clock_gettime(CLOCK_MONOTONIC_RAW, &raw);
  struct timespec pause = {0, 20 * 1000 * 1000};
  nanosleep(&pause, nullptr);
  ASSERT_EQ(ZU_ErrSuccess, zuGetSafeRelativeTime(&b));
  EXPECT_GE(b - a, 20u);
  EXPECT_LT(b - a, 5000u);
  unsigned long long rawMs = raw.tv_sec * 1000ull + raw.tv_nsec / 1000000;
  EXPECT_LE(a, rawMs);
  EXPECT_LE(rawMs, b);
}

ZuRelativeTime g_hostTime;
ZuErr g_hostResult;
int g_hostCalls;
// Fills in the time even when it reports failure, so the test can tell whether a failed reading's
// values were used.
ZuErr HostSource(ZuRelativeTime* p) {
  ++g_hostCalls;
  *p = g_hostTime;
  return g_hostResult;
}

TEST(Clock, HostTimeSource) {
  ASSERT_EQ(ZU_ErrSuccess, zuSetRelativeTimeImpl(&HostSource));
  // The low word has its top bit set: joining it to 0x12 with sign extension would spoil the high
  // half of 0x1280000005.
  g_hostTime = {0x12, 0x80000005u};
  g_hostResult = ZU_ErrSuccess;
  unsigned int rel = 0;
  unsigned long long safe = 0;
  EXPECT_EQ(ZU_ErrSuccess, zuGetRelativeTime(&rel));
  EXPECT_EQ(0x80000005u, rel);
  EXPECT_EQ(ZU_ErrSuccess, zuGetSafeRelativeTime(&safe));
  EXPECT_EQ(0x1280000005ull, safe);
  EXPECT_EQ(2, g_hostCalls);

  // A failing source leaves the values alone and still answers 0.
  g_hostResult = ZU_ErrUnknow;
  // If these were taken despite the error, rel would become 1 and safe 0x100000001.
  g_hostTime = {1, 1};
  EXPECT_EQ(ZU_ErrSuccess, zuGetRelativeTime(&rel));
  EXPECT_EQ(ZU_ErrSuccess, zuGetSafeRelativeTime(&safe));
  EXPECT_EQ(0x80000005u, rel);
  EXPECT_EQ(0x1280000005ull, safe);

  // Removed: the real clocks again.
  ASSERT_EQ(ZU_ErrSuccess, zuSetRelativeTimeImpl(nullptr));
  g_hostCalls = 0;
  EXPECT_EQ(ZU_ErrSuccess, zuGetSafeRelativeTime(&safe));
  EXPECT_EQ(0, g_hostCalls);
  EXPECT_NE(0x1280000005ull, safe);
}

TEST(ClockDeathTest, NullOutPointersAbortWithTheirTexts) {
  zu::test::UseThreadsafeDeathTests();
  // The texts are the asserted conditions with NULL expanded to GCC's __null, so renaming a
  // checked parameter changes them.
  EXPECT_DEATH(zuGetLocalTime(nullptr), "pZuSystemTime != __null");
  EXPECT_DEATH(zuSetLocalTime(nullptr), "pZuSystemTime != __null");
  EXPECT_DEATH(zuGetRelativeTime(nullptr), "nRTime != __null");
  EXPECT_DEATH(zuGetSafeRelativeTime(nullptr), "pnRTime != __null");
  EXPECT_DEATH(zuGetRelativeTimeSpan(1, 2, nullptr), "nSpan != __null");
  EXPECT_DEATH(zuGetSafeRelativeTimeSpan(1, 2, nullptr), "pnSpan != __null");
}

}  // namespace
