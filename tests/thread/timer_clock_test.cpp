// The timer measures its periods on the family's relative clock: a host or test clock set with
// zuSetRelativeTimeImpl moves it as it moves every other reading of the libraries.

#include <gtest/gtest.h>

#include <atomic>

#include "ZuTestSupport.h"
#include "time/ZuTime.h"
#include "thread/ZuTimer.h"

namespace {

// A clock on which an hour passes between two readings (only the timer's thread reads it).
std::atomic<unsigned long long> g_clockMs{5000000};

ZuErr FakeClock(ZuRelativeTime* t) {
  unsigned long long ms = g_clockMs.fetch_add(3600 * 1000ULL + 500);
  t->uiHigh = static_cast<unsigned int>(ms >> 32);
  t->uiLow = static_cast<unsigned int>(ms);
  return ZU_ErrSuccess;
}

std::atomic<int> g_ticks{0};
std::atomic<unsigned long> g_elapsed{0};

void OnTick(void*, unsigned long elapsed) {
  g_elapsed.store(elapsed);
  g_ticks.fetch_add(1);
}

TEST(TimerClockTest, PeriodsRunOnTheReplaceableClock) {
  zuSetRelativeTimeImpl(&FakeClock);
  void* timer = zuTimerCreate();
  ASSERT_NE(nullptr, timer);
  zuTimerSetRunOnce(timer, true);
  ASSERT_TRUE(zuTimerBegin(timer, 3600, OnTick, nullptr));
  EXPECT_TRUE(zu::test::WaitFor([] { return g_ticks.load() >= 1; }, 4000));
  EXPECT_EQ(3600ul, g_elapsed.load());
  zuTimerEnd(timer);
  zuTimerDestory(timer);
  zuSetRelativeTimeImpl(nullptr);
}

}  // namespace
