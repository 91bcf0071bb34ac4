// Calendar arithmetic, spans, validity and the fixed text forms of times.

#include "time/ZuTime.h"

#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

namespace {

// In days, the unit of TIMESPAN. It serves both as the margin for equality in the comparisons and
// as the nudge applied before truncation.
const double kTolerance = ZU_TIMESPAN_TOLERANCE;
// Days in 400 Gregorian years; the leap rule repeats with this period for every year,
// negative ones included.
const int64_t kDaysPer400Years = 146097;

bool IsLeap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Month 0 is accepted so that Regular64 can borrow days from December when it steps back from
// January. Other months outside 1..12 give 0.
int MonthDays(int64_t year, int64_t month) {
  switch (month) {
    case 0:  // December of the previous year
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
    case 12:
      return 31;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      return IsLeap(year) ? 29 : 28;
    default:
      return 0;
  }
}

// Leap years in [0, year) for year >= 0.
int64_t LeapYearsBefore(int64_t year) { return (year + 3) / 4 - (year + 99) / 100 + (year + 399) / 400; }

// Days of the years [0, year).
int64_t DaysBeforeYear(int64_t year) { return 365 * year + LeapYearsBefore(year); }

// The span rule's day difference, hour, minute, second and millisecond differences.
TIMESPAN Span(const ZuSystemTime& t1, const ZuSystemTime& t2) {
  // The day-of-year difference can have the opposite sign to the final one. For 2024-03-01 minus
  // 2023-12-31 it is 61 - 365 = -304, and the 365 days of 2023 added below bring it to 61.
  int64_t days = zuGetSystemTimeDayOfYear(&t1) - zuGetSystemTimeDayOfYear(&t2);
  // Whole years between them, each counted 365 or 366 days: added when t1's year is later,
  // subtracted when it is earlier. Same sum as walking the years one by one.
  days += DaysBeforeYear(t1.wYear) - DaysBeforeYear(t2.wYear);
  // The field differences may be negative; the sum of fractions evens them out, so no borrowing is
  // needed here.
  return zuMakeTimeSpan(static_cast<int>(days), int(t1.wHour) - int(t2.wHour),
                        int(t1.wMinute) - int(t2.wMinute), int(t1.wSecond) - int(t2.wSecond),
                        int(t1.wMilliseconds) - int(t2.wMilliseconds));
}

// Moves the value away from zero, so that a span that rounding left a hair under a whole unit is
// not truncated to one unit less.
double WithTolerance(double ts) { return ts >= 0 ? ts + kTolerance : ts - kTolerance; }

// Truncates toward zero; false when the whole value does not fit an int (NaN included), with
// the saturated value (0 for NaN) stored.
bool ToInt(double value, int* out) {
  // NaN fails both range comparisons below and would reach the cast, which is undefined for it, so
  // it is caught first.
  if (isnan(value)) {
    *out = 0;
    return false;
  }
  // Truncating before the range test lets 2147483647.5 still count as fitting.
  double whole = trunc(value);
  if (whole > static_cast<double>(INT_MAX)) {
    *out = INT_MAX;
    return false;
  }
  if (whole < static_cast<double>(INT_MIN)) {
    *out = INT_MIN;
    return false;
  }
  *out = static_cast<int>(whole);
  return true;
}

// ToInt stores a value on each of its paths, so n is set even when the result did not fit.
int Saturated(double value) {
  int n;
  ToInt(value, &n);
  return n;
}

// Floor division carry: value into 0..unit-1, the quotient added to the next field.
void Carry(int64_t& value, int64_t& next, int64_t unit) {
  // C++ division truncates toward zero, so a negative remainder is lifted by one unit and the
  // quotient lowered: -1 second gives 59 seconds and a carry of -1 minute.
  int64_t q = value / unit;
  int64_t r = value % unit;
  if (r < 0) {
    r += unit;
    --q;
  }
  value = r;
  next += q;
}

// Brings the fields into calendar range in place. The time fields carry upward from the smallest,
// so each one receives its carry before it is reduced itself. The loop then settles month before
// day, because the length of a month is known only once month is in 1..12.
void Regular64(int64_t& year, int64_t& month, int64_t& day, int64_t& hour, int64_t& minute,
               int64_t& second, int64_t& ms) {
  Carry(ms, second, 1000);
  Carry(second, minute, 60);
  Carry(minute, hour, 60);
  Carry(hour, day, 24);
  for (;;) {
    if (month > 12) {
      // Month 25 becomes month 1 two years later. Month 24 becomes month 0 two years later, which
      // the next pass turns into December of the year before.
      year += month / 12;
      month = month % 12;
    } else if (month == 0) {
      --year;
      month = 12;
    } else if (month < 0) {
      // The number of years, rounded up, that lifts month into 1..12: month -1 takes one year and
      // becomes 11, month -12 takes two and becomes 12.
      int64_t years = (1 - month + 11) / 12;
      year -= years;
      month += 12 * years;
    } else if (day <= 0) {
      if (day <= -kDaysPer400Years) {
        // Walking back 4,800 months adds exactly 146,097 days and lands on the same month.
        int64_t cycles = -day / kDaysPer400Years;
        // Leaves day between -146096 and 0, which bounds the month-by-month walk below to roughly
        // 4,800 steps however large the input was.
        day += cycles * kDaysPer400Years;
        year -= 400 * cycles;
        continue;
      }
      // Day 0 of March 2024 becomes 29 February. From January the month turns 0 and the next pass
      // makes it December of the previous year.
      day += MonthDays(year, month - 1);
      --month;
    } else if (day > MonthDays(year, month)) {
      if (day > kDaysPer400Years) {
        // The -1 keeps day at 1 or more: 146098 becomes day 1, while 292194, exactly two cycles,
        // drops by one cycle only and stays positive.
        int64_t cycles = (day - 1) / kDaysPer400Years;
        day -= cycles * kDaysPer400Years;
        year += 400 * cycles;
        continue;
      }
      // The length must be that of the current month, so it is subtracted before month moves on. A
      // month of 13 is folded by the next pass.
      day -= MonthDays(year, month);
      ++month;
    } else {
      break;
    }
  }
}

// Two's-complement wrap of a 64-bit result into the narrower field.
int WrapInt(int64_t v) { return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
// Keeps the low 16 bits, so a year of -1 is stored as 65535.
uint16_t Wrap16(int64_t v) { return static_cast<uint16_t>(static_cast<uint64_t>(v)); }

// Common body of Add and Sub. The span is split into parts that carry its sign, each is added to
// its own field, and Regular64 settles the result. Taking 0.5 from 2024-03-01 00:00 gives hour
// -12, which becomes hour 12 of day 0 and so 2024-02-29 12:00. A null time yields an all-zero
// result.
ZuSystemTime Shift(const ZuSystemTime* p, TIMESPAN ts, int sign) {
  ZuSystemTime out;
  memset(&out, 0, sizeof(out));
  if (p == nullptr) return out;
  int64_t year = p->wYear;
  int64_t month = p->wMonth;
  // Multiplying in 64 bits matters because the day count can be saturated at INT_MIN, whose
  // negation does not fit an int.
  int64_t day = p->wDay + int64_t(sign) * zuGetTimeSpanDays(ts);
  int64_t hour = p->wHour + int64_t(sign) * zuGetTimeSpanHours(ts);
  int64_t minute = p->wMinute + int64_t(sign) * zuGetTimeSpanMinutes(ts);
  int64_t second = p->wSecond + int64_t(sign) * zuGetTimeSpanSeconds(ts);
  int64_t ms = p->wMilliseconds + int64_t(sign) * zuGetTimeSpanMSeconds(ts);
  Regular64(year, month, day, hour, minute, second, ms);
  out.wYear = Wrap16(year);
  out.wMonth = Wrap16(month);
  out.wDay = Wrap16(day);
  out.wHour = Wrap16(hour);
  out.wMinute = Wrap16(minute);
  out.wSecond = Wrap16(second);
  out.wMilliseconds = Wrap16(ms);
  // Must come after the date fields are stored, since the week day is computed from them.
  out.wDayOfWeek = Wrap16(zuGetSystemTimeDayOfWeek(&out));
  return out;
}

// The broken-down time handed to strftime. The week day is taken modulo 7: Add/Sub store
// 7 for Sunday.
void ToTm(const ZuSystemTime& st, struct tm* t) {
  memset(t, 0, sizeof(*t));
  t->tm_sec = st.wSecond;
  t->tm_min = st.wMinute;
  t->tm_hour = st.wHour;
  t->tm_mday = st.wDay;
  t->tm_mon = int(st.wMonth) - 1;
  t->tm_year = int(st.wYear) - 1900;
  // strftime prints this field as given and does not derive the week day from the date.
  t->tm_wday = st.wDayOfWeek % 7;
  t->tm_yday = 0;
  t->tm_isdst = 0;
}

const size_t kStrftimeMax = 1024;

// snprintf into a fixed-size text; wide fields are cut at the end of the text.
__attribute__((format(printf, 3, 4))) void BoundedPrint(char* dst, size_t size, const char* format,
                                                         ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(dst, size, format, args);
  va_end(args);
}

}  // namespace

int zuGudgeYear(int year) { return IsLeap(year) ? 1 : 0; }

int zuGetMonthDays(int lYear, int lMonth) { return MonthDays(lYear, lMonth); }

// Out-of-range dates are clamped rather than refused: 2023-02-30 counts as 28 February, day 59,
// and a month above 12 counts as 31 December. A null time, month 0 or day 0 gives 0.
int zuGetSystemTimeDayOfYear(const ZuSystemTime* pZuSystemTime) {
  if (pZuSystemTime == nullptr || pZuSystemTime->wMonth == 0) return 0;
  int month = pZuSystemTime->wMonth;
  int day = pZuSystemTime->wDay;
  if (month > 12) {
    month = 12;
    day = 31;
  }
  if (day == 0) return 0;
  int64_t year = pZuSystemTime->wYear;
  int length = MonthDays(year, month);
  int sum = day < length ? day : length;
  for (int m = 1; m < month; ++m) sum += MonthDays(year, m);
  return sum;
}

int zuGetSystemTimeDayOfWeek(const ZuSystemTime* pZuSystemTime) {
  if (pZuSystemTime == nullptr) return -1;
  static const ZuSystemTime kMonday1900 = {1900, 1, 0, 1, 0, 0, 0, 0};
  // 1900-01-01 was a Monday, so it gives 0 days and the result 1; the Sunday six days later gives
  // 7. The range 1..7 holds for dates from that Monday on.
  int days = zuGetTimeSpanTotalDays(Span(*pZuSystemTime, kMonday1900));
  return days % 7 + 1;
}

// The arguments need not be in their usual ranges and may be negative: 1 day 12 hours and 0 days
// 36 hours both give 1.5.
TIMESPAN zuMakeTimeSpan(int nDay, int nHours, int nMins, int nSecs, int nMilliseconds) {
  return static_cast<double>(nDay) + nHours / 24.0 + nMins / 1440.0 + nSecs / 86400.0 +
         nMilliseconds / 86400000.0;
}

TIMESPAN zuGetSystemTimeSpan(const ZuSystemTime* pZuSystemTime1,
                             const ZuSystemTime* pZuSystemTime2) {
  if (pZuSystemTime1 == nullptr || pZuSystemTime2 == nullptr) return 0.0;
  return Span(*pZuSystemTime1, *pZuSystemTime2);
}

// Two times within the tolerance count as equal. A null argument makes the span zero, so it also
// compares as equal.
int zuSystemTimeCompare(const ZuSystemTime* pZuSystemTime1, const ZuSystemTime* pZuSystemTime2) {
  TIMESPAN d = zuGetSystemTimeSpan(pZuSystemTime1, pZuSystemTime2);
  if (d > kTolerance) return 1;
  if (d < -kTolerance) return -1;
  return 0;
}

ZuSystemTime zuSystemTimeAdd(const ZuSystemTime* pZuSystemTime, TIMESPAN ts) {
  return Shift(pZuSystemTime, ts, 1);
}

ZuSystemTime zuSystemTimeSub(const ZuSystemTime* pZuSystemTime, TIMESPAN ts) {
  return Shift(pZuSystemTime, ts, -1);
}

void zuSystemTimeRegular(int* plYear, int* plMonth, int* plDay, int* plHour, int* plMinute,
                         int* plSecond, int* plMilliSecond) {
  // With one pointer null, none of the fields is changed.
  if (!plYear || !plMonth || !plDay || !plHour || !plMinute || !plSecond || !plMilliSecond) return;
  int64_t year = *plYear, month = *plMonth, day = *plDay, hour = *plHour, minute = *plMinute,
          second = *plSecond, ms = *plMilliSecond;
  // The 64-bit copies leave room for carries that would overflow an int, as when a day near
  // INT_MAX receives one more from the hours.
  Regular64(year, month, day, hour, minute, second, ms);
  *plYear = WrapInt(year);
  *plMonth = WrapInt(month);
  *plDay = WrapInt(day);
  *plHour = WrapInt(hour);
  *plMinute = WrapInt(minute);
  *plSecond = WrapInt(second);
  *plMilliSecond = WrapInt(ms);
}

// Truncates toward zero: 1.5 gives 1 and -1.5 gives -1. Values beyond an int are saturated without
// notice, as in the hour and minute totals.
int zuGetTimeSpanTotalDays(TIMESPAN ts) { return Saturated(WithTolerance(ts)); }

int zuGetTimeSpanTotalHours(TIMESPAN ts) { return Saturated(WithTolerance(ts) * 24); }

int zuGetTimeSpanTotalMinutes(TIMESPAN ts) { return Saturated(WithTolerance(ts) * 1440); }

// An int runs out at about 24,855 days. On overflow the saturated value is still stored, beside
// the error code.
ZuErr zuGetTimeSpanTotalSeconds(TIMESPAN ts, int* pSeconds) {
  if (pSeconds == nullptr) return ZU_ErrParamerErr;
  return ToInt(WithTolerance(ts) * 86400, pSeconds) ? ZU_ErrSuccess : ZU_ErrDataOverflow;
}

// An int of milliseconds runs out at about 24.8 days, so overflow is much nearer here than for
// seconds.
ZuErr zuGetTimeSpanTotalMSeconds(TIMESPAN ts, int* pMilliSeconds) {
  if (pMilliSeconds == nullptr) return ZU_ErrParamerErr;
  return ToInt(WithTolerance(ts) * 86400000, pMilliSeconds) ? ZU_ErrSuccess : ZU_ErrDataOverflow;
}

int zuGetTimeSpanDays(TIMESPAN ts) { return zuGetTimeSpanTotalDays(ts); }

// The hour part carries the sign of the span: -1.5 splits into -1 day and -12 hours. The modulo
// keeps the part below 24 even when the day count was saturated and much of the span is left over.
int zuGetTimeSpanHours(TIMESPAN ts) {
  return zuGetTimeSpanTotalHours(ts - zuGetTimeSpanTotalDays(ts)) % 24;
}

int zuGetTimeSpanMinutes(TIMESPAN ts) {
  return zuGetTimeSpanTotalMinutes(ts - zuGetTimeSpanTotalDays(ts)) % 60;
}

int zuGetTimeSpanSeconds(TIMESPAN ts) {
  int n = 0;
  // Fails only if the remainder is still huge because the day count was saturated, or if the span
  // is NaN; the part is then 0.
  if (zuGetTimeSpanTotalSeconds(ts - zuGetTimeSpanTotalDays(ts), &n) != ZU_ErrSuccess) return 0;
  return n % 60;
}

int zuGetTimeSpanMSeconds(TIMESPAN ts) {
  int n = 0;
  // The whole days have to come off first: 30 days are 2,592,000,000 ms, more than an int holds,
  // while less than one day fits easily.
  if (zuGetTimeSpanTotalMSeconds(ts - zuGetTimeSpanTotalDays(ts), &n) != ZU_ErrSuccess) return 0;
  return n % 1000;
}

// Compares lengths and ignores direction: -2 is greater than 1, and -1 equals 1.
int zuTimeSpanCompare(TIMESPAN ts1, TIMESPAN ts2) {
  double d = fabs(ts1) - fabs(ts2);
  if (d > kTolerance) return 1;
  if (d < -kTolerance) return -1;
  return 0;
}

// Year 0 is refused although the arithmetic above accepts it.
int zuIsTimeValidYmd(ZuSystemTime st) {
  if (st.wYear == 0 || st.wMonth < 1 || st.wMonth > 12 || st.wDay == 0) return 0;
  return st.wDay <= MonthDays(st.wYear, st.wMonth) ? 1 : 0;
}

// The fields are unsigned, so upper bounds are enough. A leap second written as 60 is refused.
int zuIsTimeValidHmsMs(ZuSystemTime st) {
  return (st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 && st.wMilliseconds < 1000) ? 1 : 0;
}

int zuIsTimeValid(ZuSystemTime st) { return (zuIsTimeValidYmd(st) && zuIsTimeValidHmsMs(st)) ? 1 : 0; }

ZuErr zuSystemTimeFormatYmdHms(ZuSystemTime st, char* szYMDhms) {
  if (szYMDhms == nullptr) return ZU_ErrParamerErr;
  // Callers hand 20-byte buffers; fields above the usual ranges are cut, never overrun.
  BoundedPrint(szYMDhms, 20, "%04d-%02d-%02d %02d:%02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour,
           st.wMinute, st.wSecond);
  return ZU_ErrSuccess;
}

ZuErr zuSystemTimeFormatYmdHmsMs(ZuSystemTime st, char* szYMDhms_ms) {
  if (szYMDhms_ms == nullptr || !zuIsTimeValid(st)) return ZU_ErrParamerErr;
  // 23 characters and the terminator. Five-digit years pass the validity check, and the text then
  // loses its last millisecond digit.
  BoundedPrint(szYMDhms_ms, 24, "%04d-%02d-%02d %02d:%02d:%02d.%03d", st.wYear, st.wMonth, st.wDay,
           st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
  return ZU_ErrSuccess;
}

ZuErr zuSystemTimeFormatYmd(ZuSystemTime st, char* szYMD) {
  if (szYMD == nullptr || !zuIsTimeValidYmd(st)) return ZU_ErrParamerErr;
  struct tm t;
  ToTm(st, &t);
  // strftime returns 0 when the text does not fit and leaves the buffer unspecified, so it is made
  // an empty string.
  if (strftime(szYMD, kStrftimeMax, "%Y-%m-%d", &t) == 0) szYMD[0] = '\0';
  return ZU_ErrSuccess;
}

// szDest must have room for whatever szFormat expands to, terminator included. An expansion beyond
// kStrftimeMax gives an empty text and still returns success.
ZuErr zuSystemTimeFormat(ZuSystemTime st, const char* szFormat, char* szDest) {
  if (szFormat == nullptr || szDest == nullptr || !zuIsTimeValid(st)) return ZU_ErrParamerErr;
  struct tm t;
  ToTm(st, &t);
  if (strftime(szDest, kStrftimeMax, szFormat, &t) == 0) szDest[0] = '\0';
  return ZU_ErrSuccess;
}

ZuErr zuSystemTimeLoadYmdHms(ZuSystemTime* st, const char* szYMDhms) {
  if (st == nullptr || szYMDhms == nullptr) return ZU_ErrParamerErr;
  memset(st, 0, sizeof(*st));
  short v[6] = {0, 0, 0, 0, 0, 0};
  // n is the number of fields read. "2024-03-05" gives 3 and is accepted as midnight, while an
  // empty text gives -1, copies nothing and fails on year 0. A negative month such as -3 turns
  // into 65533 and is refused.
  int n = sscanf(szYMDhms, "%hd-%hd-%hd %hd:%hd:%hd", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  uint16_t* fields[6] = {&st->wYear, &st->wMonth, &st->wDay, &st->wHour, &st->wMinute, &st->wSecond};
  for (int i = 0; i < n && i < 6; ++i) *fields[i] = static_cast<uint16_t>(v[i]);
  return zuIsTimeValid(*st) ? ZU_ErrSuccess : ZU_ErrParamerErr;
}

// The structure is not cleared first: fields missing from the text keep their earlier values, and
// the validity check covers those too.
ZuErr zuSystemTimeLoadYmdHmsMs(ZuSystemTime* st, const char* szYMDhms_ms) {
  if (st == nullptr || szYMDhms_ms == nullptr) return ZU_ErrParamerErr;
  short v[7] = {0, 0, 0, 0, 0, 0, 0};
  // The digits after the point are read as a plain number of milliseconds, so ".5" means 5 and
  // ".500" means 500.
  int n = sscanf(szYMDhms_ms, "%hd-%hd-%hd %hd:%hd:%hd.%hd", &v[0], &v[1], &v[2], &v[3], &v[4],
                 &v[5], &v[6]);
  uint16_t* fields[7] = {&st->wYear,   &st->wMonth,  &st->wDay,         &st->wHour,
                         &st->wMinute, &st->wSecond, &st->wMilliseconds};
  for (int i = 0; i < n && i < 7; ++i) *fields[i] = static_cast<uint16_t>(v[i]);
  return zuIsTimeValid(*st) ? ZU_ErrSuccess : ZU_ErrDataTransErr;
}
