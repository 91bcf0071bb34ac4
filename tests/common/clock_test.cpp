// The libraries' one reading of the time now follows the relative clock a host or test sets.

#include <gtest/gtest.h>

#include "ZuInternal.h"
#include "time/ZuTime.h"

namespace {

ZuErr FixedClock(ZuRelativeTime* t) {
  t->uiHigh = 0x12;
  t->uiLow = 0x345678;
  return ZU_ErrSuccess;
}

TEST(ClockTest, NowFollowsTheReplaceableClock) {
  zuSetRelativeTimeImpl(&FixedClock);
  EXPECT_EQ(0x1200345678ULL, zu::internal::NowMs());
  zuSetRelativeTimeImpl(nullptr);
  unsigned long long before = 0, after = 0;
  zuGetSafeRelativeTime(&before);
  unsigned long long now = zu::internal::NowMs();
  zuGetSafeRelativeTime(&after);
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
