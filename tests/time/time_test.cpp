// Calendar arithmetic, spans, validity and text forms.

#include <gtest/gtest.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <limits>
#include <random>
#include <string>

#include "time/ZuTime.h"
#include "ZuTimeTestUtil.h"

using zu::test::SystemTime;

namespace {

// Constructed during static initialisation, before main runs a test, so the whole process works in
// UTC whatever zone the host uses. tzset makes the C library take up the new TZ value.
struct UtcZone {
  UtcZone() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
} g_utc;

// Prints the raw fields without the library's own formatters, so expected and actual times are
// compared independently of the code under test. It checks no ranges, and it leaves out
// wDayOfWeek: two equal texts may still carry different week days, which tests have to compare
// separately.
std::string Text(const ZuSystemTime& t) {
  char buf[64];
  snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.wYear, t.wMonth, t.wDay,
           t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  return buf;
}

// One millisecond as a fraction of a day, the unit of a TIMESPAN: 24 * 60 * 60 * 1000 =
// 86,400,000.
const double kMs = 1.0 / 86400000.0;

// Day counts of the proleptic Gregorian calendar (days since 1970-01-01), independent of the
// code under test.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years start in March here, so the leap day is the last day of its year; January and February
  // belong to the year before. 2024-02-29 is counted in year 2023.
  y -= m <= 2;
  // Subtracting 399 first turns the truncating division into a floor for negative years: y = -1
  // gives era -1 and yoe 399, which keeps yoe in 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // The fraction 153/5 gives the days before each month counted from March: March (0) gives 0,
  // April (1) gives 155 / 5 = 31, May (2) gives 308 / 5 = 61.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Moves day 0 from 0000-03-01 to 1970-01-01. For that date era is 4 and doe is 135080, so 584388
  // + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil, with the same cycles of 400 years and the same March-based year.
void CivilFromDays(int64_t z, int64_t* y, int64_t* m, int64_t* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The corrections take the leap days out before the division by 365. On the last day of a cycle,
  // doe = 146096, they give 146096 - 100 + 4 - 1 = 145999, hence year 399; without the final -1 it
  // would be 146000 / 365 = 400, one year too many.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month index counted from March, undoing the 153/5 step: doy 30 gives 152 / 153 = 0 (March),
  // doy 31 gives 157 / 153 = 1 (April).
  const int64_t mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = yoe + era * 400 + (*m <= 2);
}

// The week-day rule as first written: walk every year from 1900 to the time's year.
int WeekDayByYearWalk(const ZuSystemTime& t) {
  // Counted from 0, so 1900-01-01 gives 0 days and ends as week day 1, a Monday.
  int days = zuGetSystemTimeDayOfYear(&t) - 1;
  if (t.wYear > 1900) {
    for (int y = 1900; y < t.wYear; ++y) days += 365 + zuGudgeYear(y);
  } else {
    // Earlier years make the count negative, and the % below keeps that sign: 1899-12-31 gives 364
    // - 365 = -1 and the result 0.
    for (int y = t.wYear; y < 1900; ++y) days -= 365 + zuGudgeYear(y);
  }
  // Hours beyond 23 are passed on unchanged, so their whole days count too: wHour = 65535 adds
  // 2730 days. This is why out-of-range records can be compared as well.
  TIMESPAN ts = zuMakeTimeSpan(days, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  return zuGetTimeSpanTotalDays(ts) % 7 + 1;
}

// Month 0 means December of the year before. Other months are looked up in the year between 2000
// and 2399 that has the same place in the 400-year cycle, so negative and very large 64-bit years
// work: -1 is looked up as 2399.
int MonthLength(int64_t y, int64_t m) {
  if (m == 0) return 31;
  return zuGetMonthDays(int(((y % 400) + 400) % 400 + 2000), int(m));
}

// Normalisation walked month by month in 64 bits, as the rule reads.
void RegularByMonthWalk(int64_t v[7]) {
  // The array holds year, month, day, hour, minute, second and millisecond, in that order.
  int64_t& y = v[0];
  int64_t& mo = v[1];
  int64_t& d = v[2];
  // Floor division with carry: a = -1 with unit 1000 gives q = 0 and r = -1, which become 999 and
  // a borrow of 1 from the next field.
  auto carry = [](int64_t& a, int64_t& next, int64_t unit) {
    int64_t q = a / unit, r = a % unit;
    if (r < 0) r += unit, --q;
    a = r;
    next += q;
  };
  // The smallest unit goes first, because each step changes the field the next one normalises. In
  // the opposite order a carry from the milliseconds could leave 60 seconds behind.
  carry(v[6], v[5], 1000);
  carry(v[5], v[4], 60);
  carry(v[4], v[3], 60);
  carry(v[3], v[2], 24);
  // Each pass applies one correction and then tests again. The month is brought into 1..12 before
  // the day is looked at, since a month's length is known only for a valid month.
  for (;;) {
    if (mo > 12) {
      // A multiple of 12 leaves month 0, which the next pass turns into December: 2023 with month
      // 24 becomes 2025 with month 0, then December 2024.
      y += mo / 12;
      mo %= 12;
    } else if (mo == 0) {
      --y;
      mo = 12;
    } else if (mo < 0) {
      while (mo < 1) mo += 12, --y;
    } else if (d <= 0) {
      // Borrows the length of the preceding month. In January that is month 0 with 31 days, and
      // the next pass turns month 0 into December of the year before.
      d += MonthLength(y, mo - 1);
      --mo;
    } else if (d > MonthLength(y, mo)) {
      // The current month's length has to be taken off before the month advances. A month 13 is
      // wrapped into the next year by the first branch.
      d -= MonthLength(y, mo);
      ++mo;
    } else {
      break;
    }
  }
}

TEST(Calendar, LeapYearsMonthLengthsAndDayOfYear) {
  EXPECT_EQ(1, zuGudgeYear(2024));
  EXPECT_EQ(0, zuGudgeYear(2023));
  // Centuries are leap years only when 400 divides them, hence the different answers for 1900 and
  // 2000.
  EXPECT_EQ(0, zuGudgeYear(1900));
  EXPECT_EQ(1, zuGudgeYear(2000));
  EXPECT_EQ(29, zuGetMonthDays(2024, 2));
  EXPECT_EQ(28, zuGetMonthDays(2100, 2));
  EXPECT_EQ(31, zuGetMonthDays(2024, 0));  // December of the year before
  EXPECT_EQ(30, zuGetMonthDays(2024, 11));
  // Months outside 0..12 have length 0.
  EXPECT_EQ(0, zuGetMonthDays(2024, 13));
  EXPECT_EQ(0, zuGetMonthDays(2024, -1));

  // A normal date counts the months before it: 2024-03-01 is 31 + 29 + 1 = 61. A day past the
  // month's end is capped, so 2023-02-31 counts as 31 + 28 = 59, and a month above 12 answers the
  // last day of the year. Month 0 or day 0 gives 0.
  struct {
    ZuSystemTime t;
    int day;
  } cases[] = {
      {SystemTime(2024, 3, 1), 61},   {SystemTime(2023, 3, 1), 60}, {SystemTime(2023, 2, 31), 59},  // day capped
      {SystemTime(2024, 13, 5), 366}, {SystemTime(2023, 200, 1), 365},                     // December 31
      {SystemTime(2024, 0, 5), 0},    {SystemTime(2024, 5, 0), 0},  {SystemTime(2024, 1, 1), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.day, zuGetSystemTimeDayOfYear(&c.t)) << Text(c.t);
  EXPECT_EQ(0, zuGetSystemTimeDayOfYear(nullptr));
}

TEST(Calendar, DayOfWeek) {
  // Week days run from 1 for Monday to 7 for Sunday. The record at 23:59:59 makes sure a late hour
  // is not rounded up into the next day.
  struct {
    ZuSystemTime t;
    int wd;
  } cases[] = {
      {SystemTime(2024, 1, 1), 1}, {SystemTime(2024, 1, 7), 7}, {SystemTime(1900, 1, 1), 1}, {SystemTime(2026, 12, 12, 23, 59, 59), 6},
      {SystemTime(2000, 2, 29), 2},
      // Before 1900 the remainder follows the dividend's sign: 1899-12-31 (a Sunday) gives 0.
      {SystemTime(1899, 12, 31), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.wd, zuGetSystemTimeDayOfWeek(&c.t)) << Text(c.t);
  EXPECT_EQ(-1, zuGetSystemTimeDayOfWeek(nullptr));
}

// The library counts the years in closed form; it must agree with the year walk everywhere,
// out-of-range fields included.
TEST(Calendar, DayOfWeekMatchesYearWalkOverRandomRecords) {
  // The fixed seed repeats the engine's sequence on each run, so a failure can be reproduced. The
  // order in which the rng calls inside an argument list are evaluated is unspecified in C++, so
  // another compiler may build other records from it.
  std::mt19937 rng(20261212);
  std::uniform_int_distribution<int> any16(0, 65535);
  std::uniform_int_distribution<int> year(1, 4000);
  for (int i = 0; i < 6000; ++i) {
    ZuSystemTime t;
    // Even passes use fields in their usual ranges, though the day may exceed its month, as in
    // February 31.
    if (i % 2 == 0) {
      t = SystemTime(year(rng), 1 + rng() % 12, 1 + rng() % 31, rng() % 24, rng() % 60, rng() % 60,
            rng() % 1000);
    } else {
      // Month and day stay near their ranges (0..19 and 0..39) to hit the capping rules often,
      // while year and time of day may be any 16-bit value.
      t = SystemTime(any16(rng), any16(rng) % 20, any16(rng) % 40, any16(rng), any16(rng), any16(rng),
            any16(rng));
      // One pass in ten replaces the record with one in which month and day are unrestricted too.
      if (i % 10 == 1) t = SystemTime(any16(rng), any16(rng), any16(rng), any16(rng), any16(rng), any16(rng),
                             any16(rng));
    }
    ASSERT_EQ(WeekDayByYearWalk(t), zuGetSystemTimeDayOfWeek(&t)) << Text(t);
  }
  // Against an independent day count for ordinary dates.
  for (int i = 0; i < 2000; ++i) {
    // Days stop at 28, so each generated date exists in its month.
    ZuSystemTime t = SystemTime(1900 + rng() % 300, 1 + rng() % 12, 1 + rng() % 28);
    // No date lies before 1900-01-01, so the difference is not negative and the remainder needs no
    // sign handling.
    int64_t days = DaysFromCivil(t.wYear, t.wMonth, t.wDay) - DaysFromCivil(1900, 1, 1);
    ASSERT_EQ(int(days % 7) + 1, zuGetSystemTimeDayOfWeek(&t)) << Text(t);
  }
}

TEST(Span, BetweenTimesAndComparison) {
  ZuSystemTime a = SystemTime(2023, 12, 31, 23, 59, 59, 999);
  ZuSystemTime b = SystemTime(2024, 1, 1);
  // The span is the first argument minus the second, in days; swapping the arguments flips the
  // sign.
  EXPECT_NEAR(kMs, zuGetSystemTimeSpan(&b, &a), 1e-15);
  EXPECT_NEAR(-kMs, zuGetSystemTimeSpan(&a, &b), 1e-15);
  EXPECT_EQ(1, zuSystemTimeCompare(&b, &a));
  EXPECT_EQ(-1, zuSystemTimeCompare(&a, &b));
  EXPECT_EQ(0, zuSystemTimeCompare(&a, &a));

  // Between these dates lie 25 years with 7 leap days, 25 * 365 + 7 = 9132 days.
  ZuSystemTime c = SystemTime(1999, 3, 1), d = SystemTime(2024, 3, 1);
  EXPECT_DOUBLE_EQ(double(DaysFromCivil(2024, 3, 1) - DaysFromCivil(1999, 3, 1)),
                   zuGetSystemTimeSpan(&d, &c));

  // Null on either side answers 0.0.
  EXPECT_EQ(0.0, zuGetSystemTimeSpan(nullptr, &a));
  EXPECT_EQ(0.0, zuGetSystemTimeSpan(&a, nullptr));
  // A null argument gives the same answer as two equal times, so this result alone cannot tell
  // them apart.
  EXPECT_EQ(0, zuSystemTimeCompare(nullptr, &a));

  // 0.4 ms apart compares equal (the tolerance is half a millisecond).
  EXPECT_EQ(0, zuTimeSpanCompare(1.0, 1.0 + 0.4 * kMs));
  EXPECT_EQ(1, zuTimeSpanCompare(-2.0, 1.0));  // magnitudes
  EXPECT_EQ(-1, zuTimeSpanCompare(0.5, -1.0));
  // The 12 hours supply the half day in the expected 1.5.
  EXPECT_DOUBLE_EQ(1.5 + 1.0 / 1440 + 2.0 / 86400 + 3 * kMs, zuMakeTimeSpan(1, 12, 1, 2, 3));
}

TEST(Span, Conversions) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Totals are cut toward zero, so -1.5 days is -1 day and -36 hours. A value less than half a
  // millisecond short of a whole unit counts as that unit, values outside int stop at INT_MAX or
  // INT_MIN, and NaN gives 0.
  struct {
    double ts;
    int days, hours, minutes;
  } totals[] = {
      {1.5, 1, 36, 2160},
      {-1.5, -1, -36, -2160},
      {1.0 - 0.4 * kMs, 1, 24, 1440},    // within the tolerance of a whole day
      {-(1.0 - 0.4 * kMs), -1, -24, -1440},
      {1e300, INT_MAX, INT_MAX, INT_MAX},  // saturated
      {-inf, INT_MIN, INT_MIN, INT_MIN},
      {nan, 0, 0, 0},
  };
  for (const auto& c : totals) {
    EXPECT_EQ(c.days, zuGetTimeSpanTotalDays(c.ts)) << c.ts;
    // Days and TotalDays are expected to agree for every row, as no larger unit exists to take
    // days away.
    EXPECT_EQ(c.days, zuGetTimeSpanDays(c.ts)) << c.ts;
    EXPECT_EQ(c.hours, zuGetTimeSpanTotalHours(c.ts)) << c.ts;
    EXPECT_EQ(c.minutes, zuGetTimeSpanTotalMinutes(c.ts)) << c.ts;
  }

  // Seconds and milliseconds report overflow as an error and still write the limit value. 24000
  // days are 2,073,600,000 seconds, which fit into an int, while their milliseconds do not; 30000
  // days overflow in both. NaN also counts as overflow, with 0 written.
  struct {
    double ts;
    ZuErr secResult;
    int seconds;
    ZuErr msResult;
    int ms;
  } exact[] = {
      {-1.5 / 86400, ZU_ErrSuccess, -1, ZU_ErrSuccess, -1500},
      {30000.0, ZU_ErrDataOverflow, INT_MAX, ZU_ErrDataOverflow, INT_MAX},
      {24000.0, ZU_ErrSuccess, 24000 * 86400, ZU_ErrDataOverflow, INT_MAX},
      {-30000.0, ZU_ErrDataOverflow, INT_MIN, ZU_ErrDataOverflow, INT_MIN},
      {nan, ZU_ErrDataOverflow, 0, ZU_ErrDataOverflow, 0},
      {inf, ZU_ErrDataOverflow, INT_MAX, ZU_ErrDataOverflow, INT_MAX},
      {0.9999 * kMs, ZU_ErrSuccess, 0, ZU_ErrSuccess, 1},
  };
  for (const auto& c : exact) {
    // 7 is not an expected result of any row, so a first call that leaves the output alone is
    // noticed.
    int n = 7;
    EXPECT_EQ(c.secResult, zuGetTimeSpanTotalSeconds(c.ts, &n)) << c.ts;
    EXPECT_EQ(c.seconds, n) << c.ts;
    EXPECT_EQ(c.msResult, zuGetTimeSpanTotalMSeconds(c.ts, &n)) << c.ts;
    EXPECT_EQ(c.ms, n) << c.ts;
  }
  EXPECT_EQ(ZU_ErrParamerErr, zuGetTimeSpanTotalSeconds(1.0, nullptr));
  EXPECT_EQ(ZU_ErrParamerErr, zuGetTimeSpanTotalMSeconds(1.0, nullptr));

  // Parts of the remainder after the whole days.
  TIMESPAN ts = zuMakeTimeSpan(3, 5, 7, 9, 11);
  // The sum of these parts has no exact binary form, so a split without a tolerance could answer
  // 10 ms where 11 went in.
  EXPECT_EQ(3, zuGetTimeSpanDays(ts));
  EXPECT_EQ(5, zuGetTimeSpanHours(ts));
  EXPECT_EQ(7, zuGetTimeSpanMinutes(ts));
  EXPECT_EQ(9, zuGetTimeSpanSeconds(ts));
  EXPECT_EQ(11, zuGetTimeSpanMSeconds(ts));
  // Each part of a negative span carries the minus sign itself.
  EXPECT_EQ(-5, zuGetTimeSpanHours(-ts));
  EXPECT_EQ(-11, zuGetTimeSpanMSeconds(-ts));
  // For NaN or infinity the parts are 0, unlike the totals, which saturate for infinity.
  EXPECT_EQ(0, zuGetTimeSpanSeconds(nan));
  EXPECT_EQ(0, zuGetTimeSpanMSeconds(inf));
}

TEST(Arithmetic, AddAndSubtract) {
  // Steps cross the ends of a month, a leap February and a year. Parts above their unit carry
  // over: 25 h 61 min 61 s 1001 ms is 26:02:02.001, so 2024-01-01 becomes 02:02:02.001 on the next
  // day.
  struct {
    ZuSystemTime t;
    TIMESPAN ts;
    bool add;
    const char* result;
    int weekDay;
  } cases[] = {
      {SystemTime(2024, 1, 31, 10), 1.0, true, "2024-02-01 10:00:00.000", 4},
      {SystemTime(2024, 3, 1), kMs, false, "2024-02-29 23:59:59.999", 4},
      {SystemTime(2023, 12, 31, 23, 59, 59, 999), kMs, true, "2024-01-01 00:00:00.000", 1},
      {SystemTime(2024, 1, 6, 12), 0.5, true, "2024-01-07 00:00:00.000", 7},  // Sunday stored as 7
      {SystemTime(2024, 1, 1), -366.0, true, "2022-12-31 00:00:00.000", 6},
      {SystemTime(2024, 1, 1), zuMakeTimeSpan(0, 25, 61, 61, 1001), true, "2024-01-02 02:02:02.001", 2},
      {SystemTime(2024, 1, 1), zuMakeTimeSpan(0, 25, 61, 61, 1001), false, "2023-12-30 21:57:57.999", 6},
  };
  for (const auto& c : cases) {
    ZuSystemTime r = c.add ? zuSystemTimeAdd(&c.t, c.ts) : zuSystemTimeSub(&c.t, c.ts);
    EXPECT_EQ(c.result, Text(r)) << Text(c.t) << " " << c.ts;
    // Checked on its own because Text does not print the week day.
    EXPECT_EQ(c.weekDay, r.wDayOfWeek) << c.result;
  }
  ZuSystemTime zero = zuSystemTimeAdd(nullptr, 1.0);
  // Comparing the raw 16 bytes covers every field of the record, wDayOfWeek included.
  EXPECT_EQ(std::string(16, '\0'), std::string(reinterpret_cast<const char*>(&zero), 16));
  zero = zuSystemTimeSub(nullptr, 1.0);
  EXPECT_EQ(std::string(16, '\0'), std::string(reinterpret_cast<const char*>(&zero), 16));
}

TEST(Arithmetic, NonFiniteAndHugeSpansStayDefined) {
  // 3e9 days exceed the range of a 32-bit int, so even finite spans cannot simply be converted to
  // a day count of that type.
  const double spans[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), 1e300, -1e300, 3e9, -3e9};
  ZuSystemTime t = SystemTime(2024, 6, 15, 12, 30, 30, 500);
  for (double ts : spans) {
    ZuSystemTime a = zuSystemTimeAdd(&t, ts);
    ZuSystemTime s = zuSystemTimeSub(&t, ts);
    // Fields come out normalised whatever the span.
    EXPECT_TRUE(zuIsTimeValidHmsMs(a)) << ts;
    EXPECT_TRUE(zuIsTimeValidHmsMs(s)) << ts;
    // The year is not asserted: 3e9 days are about 8.2 million years, more than a 16-bit field can
    // hold.
    EXPECT_GE(a.wMonth, 1);
    EXPECT_LE(a.wMonth, 12);
  }
  // A NaN span acts like a span of zero and leaves the time as it was.
  ZuSystemTime n = zuSystemTimeAdd(&t, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(Text(t), Text(n));
}

// span(add(t, ts), t) == ts over random times and spans of whole milliseconds.
TEST(Arithmetic, SpanOfAddIsTheSpan) {
  std::mt19937_64 rng(42);
  for (int i = 0; i < 20000; ++i) {
    ZuSystemTime t = SystemTime(1000 + rng() % 8000, 1 + rng() % 12, 1, rng() % 24, rng() % 60, rng() % 60,
                       rng() % 1000);
    // Set in a second step, since the last allowed day depends on the year and month just drawn.
    // Years 1000..8999 plus or minus a century stay within valid years.
    t.wDay = uint16_t(1 + rng() % zuGetMonthDays(t.wYear, t.wMonth));
    // Up to about +-100 years, in milliseconds.
    int64_t ms = int64_t(rng() % (2ull * 3155760000000ull)) - 3155760000000ll;
    // Every fourth span shrinks to at most about 8.8 hours, which tests carries within a day.
    if (i % 4 == 0) ms /= 100000;  // plenty of short spans too
    TIMESPAN ts = double(ms) / 86400000.0;
    ZuSystemTime sum = zuSystemTimeAdd(&t, ts);
    ASSERT_TRUE(zuIsTimeValid(sum)) << Text(t) << " + " << ms << " ms";
    TIMESPAN back = zuGetSystemTimeSpan(&sum, &t);
    ASSERT_LT(fabs(back - ts), ZU_TIMESPAN_TOLERANCE) << Text(t) << " + " << ms << " ms";
    // Rounding to whole milliseconds has to give back the exact integer, a stricter demand than
    // the tolerance in the line above.
    ASSERT_EQ(ms, llround(back * 86400000.0)) << Text(t) << " -> " << Text(sum);
    // Subtracting the same span has to return to the start. Comparing texts leaves out the week
    // day that Sub fills in.
    ZuSystemTime diff = zuSystemTimeSub(&sum, ts);
    ASSERT_EQ(Text(t), Text(diff));
  }
}

TEST(Arithmetic, Regular) {
  // Fields run from year to millisecond. Month 0 is December of the year before, so month -12 is
  // December two years back. In the row with 24, 60, 60 and 1000 the carries run up to February
  // 31, which is March 2 in a leap year. 146097 days are exactly 400 years.
  struct {
    int in[7];
    int out[7];
  } cases[] = {
      {{2023, 24, 1, 0, 0, 0, 0}, {2024, 12, 1, 0, 0, 0, 0}},
      {{2023, 3, 0, 0, 0, 0, 0}, {2023, 2, 28, 0, 0, 0, 0}},
      {{2024, 3, 0, 0, 0, 0, 0}, {2024, 2, 29, 0, 0, 0, 0}},
      {{2024, 1, 1, 0, 0, 0, -1}, {2023, 12, 31, 23, 59, 59, 999}},
      {{2024, -1, 1, 0, 0, 0, 0}, {2023, 11, 1, 0, 0, 0, 0}},
      {{2024, -12, 1, 0, 0, 0, 0}, {2022, 12, 1, 0, 0, 0, 0}},
      {{2024, 13, 1, 0, 0, 0, 0}, {2025, 1, 1, 0, 0, 0, 0}},
      {{2024, 2, 30, 24, 60, 60, 1000}, {2024, 3, 2, 1, 1, 1, 0}},
      {{2000, 1, 1 + 146097, 0, 0, 0, 0}, {2400, 1, 1, 0, 0, 0, 0}},
      {{2000, 1, 1 - 146097, 0, 0, 0, 0}, {1600, 1, 1, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    int v[7];
    // The function normalises its arguments in place, so each constant row is copied first.
    memcpy(v, c.in, sizeof(v));
    zuSystemTimeRegular(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(c.out[i], v[i]) << "field " << i << " of case " << c.in[1];
  }
  int y = 1;
  zuSystemTimeRegular(&y, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);  // ignored
  EXPECT_EQ(1, y);
}

// Skipping whole 400-year cycles gives the month walk's results.
TEST(Arithmetic, RegularMatchesMonthWalk) {
  std::mt19937 rng(7);
  // Two million days are about 13.7 cycles of 146,097 days, enough to exercise the skipping while
  // the walk stays near 66,000 months per case.
  std::uniform_int_distribution<int> day(-2000000, 2000000);
  std::uniform_int_distribution<int> small(-100000, 100000);
  for (int i = 0; i < 300; ++i) {
    int v[7] = {int(rng() % 4000), small(rng) % 200, day(rng), small(rng), small(rng), small(rng),
                small(rng)};
    // The reference runs in 64 bits, so its carries cannot overflow before the results are
    // compared.
    int64_t ref[7];
    for (int k = 0; k < 7; ++k) ref[k] = v[k];
    RegularByMonthWalk(ref);
    zuSystemTimeRegular(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]);
    for (int k = 0; k < 7; ++k) ASSERT_EQ(ref[k], v[k]) << "case " << i << " field " << k;
  }
}

// Extreme components finish at once and land on the right calendar day.
TEST(Arithmetic, RegularExtremeValues) {
  const int extremes[] = {INT_MAX, INT_MIN, INT_MAX - 1, INT_MIN + 1};
  for (int e : extremes) {
    int v[7] = {2000, 1, e, 0, 0, 0, 0};
    zuSystemTimeRegular(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]);
    int64_t y, m, d;
    // Day e of January 2000 is January 1 plus e - 1 days. The cast comes before the subtraction
    // because INT_MIN - 1 would overflow an int.
    CivilFromDays(DaysFromCivil(2000, 1, 1) + int64_t(e) - 1, &y, &m, &d);
    EXPECT_EQ(y, v[0]) << e;
    EXPECT_EQ(m, v[1]) << e;
    EXPECT_EQ(d, v[2]) << e;

    // With every field extreme the true year may not fit an int, so just the ranges of month, day
    // and millisecond are asserted.
    int w[7] = {e, e, e, e, e, e, e};
    zuSystemTimeRegular(&w[0], &w[1], &w[2], &w[3], &w[4], &w[5], &w[6]);
    EXPECT_GE(w[1], 1);
    EXPECT_LE(w[1], 12);
    EXPECT_GE(w[2], 1);
    EXPECT_LE(w[2], 31);
    EXPECT_GE(w[6], 0);
    EXPECT_LE(w[6], 999);
  }
}

TEST(Validity, Table) {
  // Date and time of day are judged separately: a bad hour leaves the date valid, and the other
  // way round. Year 0 is not a valid year.
  struct {
    ZuSystemTime t;
    int ymd, hms;
  } cases[] = {
      {SystemTime(2024, 2, 29, 23, 59, 59, 999), 1, 1}, {SystemTime(2023, 2, 29), 0, 1}, {SystemTime(0, 1, 1), 0, 1},
      {SystemTime(2024, 13, 1), 0, 1},                  {SystemTime(2024, 0, 1), 0, 1},  {SystemTime(2024, 4, 31), 0, 1},
      {SystemTime(2024, 4, 0), 0, 1},                   {SystemTime(2024, 4, 30, 24), 1, 0},
      {SystemTime(2024, 4, 30, 0, 60), 1, 0},           {SystemTime(2024, 4, 30, 0, 0, 60), 1, 0},
      {SystemTime(2024, 4, 30, 0, 0, 0, 1000), 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.ymd, zuIsTimeValidYmd(c.t)) << Text(c.t);
    EXPECT_EQ(c.hms, zuIsTimeValidHmsMs(c.t)) << Text(c.t);
    EXPECT_EQ(c.ymd && c.hms ? 1 : 0, zuIsTimeValid(c.t)) << Text(c.t);
  }
}

TEST(TextForms, Format) {
  char buf[64];
  ZuSystemTime t = SystemTime(2024, 5, 6, 7, 8, 9, 10);
  ASSERT_EQ(ZU_ErrSuccess, zuSystemTimeFormatYmdHmsMs(t, buf));
  EXPECT_STREQ("2024-05-06 07:08:09.010", buf);
  ASSERT_EQ(ZU_ErrSuccess, zuSystemTimeFormatYmdHms(t, buf));
  EXPECT_STREQ("2024-05-06 07:08:09", buf);
  ASSERT_EQ(ZU_ErrSuccess, zuSystemTimeFormatYmd(t, buf));
  EXPECT_STREQ("2024-05-06", buf);

  // The short form writes invalid times too; the others refuse them.
  ZuSystemTime bad = SystemTime(2024, 13, 40, 25, 61, 61, 1000);
  // Field widths are minimums, so out-of-range values appear as they are.
  ASSERT_EQ(ZU_ErrSuccess, zuSystemTimeFormatYmdHms(bad, buf));
  EXPECT_STREQ("2024-13-40 25:61:61", buf);
  EXPECT_EQ(ZU_ErrParamerErr, zuSystemTimeFormatYmdHmsMs(bad, buf));
  EXPECT_EQ(ZU_ErrParamerErr, zuSystemTimeFormatYmd(bad, buf));
  EXPECT_EQ(ZU_ErrParamerErr, zuSystemTimeFormat(bad, "%Y", buf));
  EXPECT_EQ(ZU_ErrSuccess, zuSystemTimeFormatYmd(SystemTime(2024, 2, 29, 99), buf));  // date only
  EXPECT_EQ(ZU_ErrParamerErr, zuSystemTimeFormatYmdHms(t, nullptr));
  EXPECT_EQ(ZU_ErrParamerErr, zuSystemTimeFormatYmdHmsMs(t, nullptr));
  EXPECT_EQ(ZU_ErrParamerErr, zuSystemTimeFormatYmd(t, nullptr));
  EXPECT_EQ(ZU_ErrParamerErr, zuSystemTimeFormat(t, nullptr, buf));
  EXPECT_EQ(ZU_ErrParamerErr, zuSystemTimeFormat(t, "%Y", nullptr));
}

// Wide fields never write past the 20 and 24 bytes of the fixed forms.
TEST(TextForms, FixedFormsStayInTheirBuffers) {
  ZuSystemTime wide = SystemTime(65535, 65535, 65535, 65535, 65535, 65535, 999);
  char buf[48];
  // The '#' filler marks bytes the formatter has not written.
  memset(buf, '#', sizeof(buf));
  ASSERT_EQ(ZU_ErrSuccess, zuSystemTimeFormatYmdHms(wide, buf));
  // 19 characters and the terminator fill exactly 20 bytes, so the long text is cut and index 20
  // is the first byte that must stay '#'.
  EXPECT_EQ(19u, strlen(buf));
  for (size_t i = 20; i < sizeof(buf); ++i) ASSERT_EQ('#', buf[i]) << i;

  ZuSystemTime bigYear = SystemTime(65535, 12, 31, 23, 59, 59, 999);  // valid, 5-digit year
  memset(buf, '#', sizeof(buf));
  ASSERT_EQ(ZU_ErrSuccess, zuSystemTimeFormatYmdHmsMs(bigYear, buf));
  // The full text has 24 characters and would need 25 bytes with its terminator, so the last digit
  // of the milliseconds is dropped.
  EXPECT_STREQ("65535-12-31 23:59:59.99", buf);
  for (size_t i = 24; i < sizeof(buf); ++i) ASSERT_EQ('#', buf[i]) << i;
}

TEST(TextForms, FormatWeekDays) {
  char buf[64];
  // Add/Sub store 7 for Sunday; strftime sees Sunday.
  ZuSystemTime saturday = SystemTime(2024, 1, 6);
  ZuSystemTime sunday = zuSystemTimeAdd(&saturday, 1.0);
  ASSERT_EQ(7, sunday.wDayOfWeek);
  // The record has no field for the day of the year, so %j has to be worked out from the date.
  ASSERT_EQ(ZU_ErrSuccess, zuSystemTimeFormat(sunday, "%a %A %Y/%m/%d %H:%M:%S %j", buf));
  EXPECT_STREQ("Sun Sunday 2024/01/07 00:00:00 001", buf);
  ZuSystemTime monday = sunday;
  // The name follows the stored wDayOfWeek and not the date: 2024-01-07 is a Sunday but prints as
  // Mon.
  monday.wDayOfWeek = 1;
  ASSERT_EQ(ZU_ErrSuccess, zuSystemTimeFormat(monday, "%a", buf));
  EXPECT_STREQ("Mon", buf);
  // zuGetLocalTime's convention (0 = Sunday) reads the same.
  monday.wDayOfWeek = 0;
  ASSERT_EQ(ZU_ErrSuccess, zuSystemTimeFormat(monday, "%a", buf));
  EXPECT_STREQ("Sun", buf);
}

TEST(TextForms, LoadYmdHms) {
  ZuSystemTime t;
  // A filler that is not zero shows whether the loader clears fields the text does not mention.
  memset(&t, 0x55, sizeof(t));
  ASSERT_EQ(ZU_ErrSuccess, zuSystemTimeLoadYmdHms(&t, "2024-02-29 23:59:58"));
  EXPECT_EQ("2024-02-29 23:59:58.000", Text(t));
  EXPECT_EQ(0, t.wDayOfWeek);  // the record was cleared first

  ASSERT_EQ(ZU_ErrSuccess, zuSystemTimeLoadYmdHms(&t, "2024-010-09 08:07:06"));
  EXPECT_EQ(10, t.wMonth);  // decimal, never octal
  EXPECT_EQ(9, t.wDay);
  EXPECT_EQ(8, t.wHour);

  // The list covers a day missing from its month, texts without numbers, hour 24 and year 0.
  const char* bad[] = {"2024-02-30 10:00:00", "", "x", "2024-01-01 24:00:00", "0-01-01 00:00:00"};
  for (const char* text : bad) EXPECT_EQ(ZU_ErrParamerErr, zuSystemTimeLoadYmdHms(&t, text)) << text;
  EXPECT_EQ(ZU_ErrParamerErr, zuSystemTimeLoadYmdHms(nullptr, "2024-01-01 00:00:00"));
  EXPECT_EQ(ZU_ErrParamerErr, zuSystemTimeLoadYmdHms(&t, nullptr));
}

TEST(TextForms, LoadYmdHmsMsKeepsWhatTheTextLacks) {
  ZuSystemTime t = SystemTime(2020, 1, 2, 3, 4, 5, 678);
  t.wDayOfWeek = 3;
  ASSERT_EQ(ZU_ErrSuccess, zuSystemTimeLoadYmdHmsMs(&t, "2024-05-06 07:08:09.010"));
  EXPECT_EQ("2024-05-06 07:08:09.010", Text(t));
  EXPECT_EQ(3, t.wDayOfWeek);

  t = SystemTime(2020, 1, 2, 3, 4, 5, 678);
  ASSERT_EQ(ZU_ErrSuccess, zuSystemTimeLoadYmdHmsMs(&t, "2024-05-06 07:08:09"));
  EXPECT_EQ("2024-05-06 07:08:09.678", Text(t));  // milliseconds kept
  // The text ends after the month, so day 6 and the time of day stay from the previous load.
  ASSERT_EQ(ZU_ErrSuccess, zuSystemTimeLoadYmdHmsMs(&t, "2023-11"));
  EXPECT_EQ("2023-11-06 07:08:09.678", Text(t));

  // This loader reports an impossible date as ZU_ErrDataTransErr, where zuSystemTimeLoadYmdHms
  // answers ZU_ErrParamerErr; null arguments give ZU_ErrParamerErr in both.
  EXPECT_EQ(ZU_ErrDataTransErr, zuSystemTimeLoadYmdHmsMs(&t, "2024-02-30 00:00:00.000"));
  EXPECT_EQ(ZU_ErrDataTransErr, zuSystemTimeLoadYmdHmsMs(&t, "2024-02-01 00:00:00.1000"));
  EXPECT_EQ(ZU_ErrParamerErr, zuSystemTimeLoadYmdHmsMs(nullptr, "2024-01-01 00:00:00.000"));
  EXPECT_EQ(ZU_ErrParamerErr, zuSystemTimeLoadYmdHmsMs(&t, nullptr));
}

}  // namespace
