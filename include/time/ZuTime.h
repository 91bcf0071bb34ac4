#ifndef ZU_TIME_ZUTIME_H
#define ZU_TIME_ZUTIME_H

// Calendar time (ZuSystemTime), day-count spans (TIMESPAN), the fixed text forms of times,
// setting the system clock and the two millisecond clocks.
//
// Week days: zuGetLocalTime fills wDayOfWeek with 0 = Sunday ... 6 = Saturday;
// zuGetSystemTimeDayOfWeek, zuSystemTimeAdd and zuSystemTimeSub give 1 = Monday ... 7 = Sunday.

#include "os/ZuErr.h"
#include "os/ZuExport.h"
#include "os/ZuTypes.h"

// Half a millisecond in days: added (in the direction of the sign) before a span is cut to
// whole units.
#define ZU_TIMESPAN_TOLERANCE 5.787037037037037e-9

// A 64-bit millisecond count in two halves, filled by a host time source.
typedef struct tagZuRelativeTime {
  unsigned int uiHigh;
  unsigned int uiLow;
} ZuRelativeTime;

// Host time source: 0 when *pTime holds a valid value.
typedef ZuErr (*FnRelativeTimeImpl)(ZuRelativeTime* pTime);

ZU_BEGIN_C

// ---- Calendar queries and arithmetic
// 1 for a leap year, else 0.
ZU_API int zuGudgeYear(int year);
// Days of the month; month 0 is December of the previous year (31); other months give 0.
ZU_API int zuGetMonthDays(int lYear, int lMonth);
// Day of the year from 1; 0 for null, month 0 or day 0. A month above 12 reads as December 31.
ZU_API int zuGetSystemTimeDayOfYear(const ZuSystemTime* pZuSystemTime);
// 1 = Monday ... 7 = Sunday (for times from 1900 on); -1 for null.
ZU_API int zuGetSystemTimeDayOfWeek(const ZuSystemTime* pZuSystemTime);
ZU_API TIMESPAN zuMakeTimeSpan(int nDay, int nHours, int nMins, int nSecs, int nMilliseconds);
// First minus second; 0.0 when either pointer is null.
ZU_API TIMESPAN zuGetSystemTimeSpan(const ZuSystemTime* pZuSystemTime1,
                                    const ZuSystemTime* pZuSystemTime2);
// 1, 0 or -1 by the span first minus second (within half a millisecond counts as equal).
ZU_API int zuSystemTimeCompare(const ZuSystemTime* pZuSystemTime1,
                               const ZuSystemTime* pZuSystemTime2);
// The time plus / minus the span, normalised; wDayOfWeek 1 = Monday ... 7 = Sunday.
// A null pointer yields an all-zero record.
ZU_API ZuSystemTime zuSystemTimeAdd(const ZuSystemTime* pZuSystemTime, TIMESPAN ts);
ZU_API ZuSystemTime zuSystemTimeSub(const ZuSystemTime* pZuSystemTime, TIMESPAN ts);
// Normalises seven signed components in place (negative values borrow). Nothing happens
// when a pointer is null.
ZU_API void zuSystemTimeRegular(int* plYear, int* plMonth, int* plDay, int* plHour, int* plMinute,
                                int* plSecond, int* plMilliSecond);

// ---- Span conversions (truncated toward zero after the tolerance; saturated to int)
ZU_API int zuGetTimeSpanTotalDays(TIMESPAN ts);
ZU_API int zuGetTimeSpanTotalHours(TIMESPAN ts);
ZU_API int zuGetTimeSpanTotalMinutes(TIMESPAN ts);
// 0; 29 when the value does not fit a signed 32-bit integer (NaN included; the saturated
// value is stored); 2 for a null pointer.
ZU_API ZuErr zuGetTimeSpanTotalSeconds(TIMESPAN ts, int* pSeconds);
ZU_API ZuErr zuGetTimeSpanTotalMSeconds(TIMESPAN ts, int* pMilliSeconds);
ZU_API int zuGetTimeSpanDays(TIMESPAN ts);
ZU_API int zuGetTimeSpanHours(TIMESPAN ts);
ZU_API int zuGetTimeSpanMinutes(TIMESPAN ts);
ZU_API int zuGetTimeSpanSeconds(TIMESPAN ts);
ZU_API int zuGetTimeSpanMSeconds(TIMESPAN ts);
// Compares magnitudes: 1, 0 or -1 by abs(ts1) - abs(ts2).
ZU_API int zuTimeSpanCompare(TIMESPAN ts1, TIMESPAN ts2);

// ---- Validity (1 valid, 0 not)
ZU_API int zuIsTimeValidYmd(ZuSystemTime st);
ZU_API int zuIsTimeValidHmsMs(ZuSystemTime st);
ZU_API int zuIsTimeValid(ZuSystemTime st);

// ---- Text forms
// "%04d-%02d-%02d %02d:%02d:%02d" into at most 20 bytes (terminator included); no validity
// check. 2 for a null buffer.
ZU_API ZuErr zuSystemTimeFormatYmdHms(ZuSystemTime st, char* szYMDhms);
// "%04d-%02d-%02d %02d:%02d:%02d.%03d" into at most 24 bytes; 2 for null or an invalid time.
ZU_API ZuErr zuSystemTimeFormatYmdHmsMs(ZuSystemTime st, char* szYMDhms_ms);
// strftime "%Y-%m-%d"; 2 for null or an invalid date.
ZU_API ZuErr zuSystemTimeFormatYmd(ZuSystemTime st, char* szYMD);
// strftime with the caller's format into at most 1,024 bytes; 2 for null or an invalid time.
ZU_API ZuErr zuSystemTimeFormat(ZuSystemTime st, const char* szFormat, char* szDest);
// Clears the record, reads "Y-M-D h:m:s"; 0 valid, 2 invalid or null.
ZU_API ZuErr zuSystemTimeLoadYmdHms(ZuSystemTime* st, const char* szYMDhms);
// Reads "Y-M-D h:m:s.ms" over the record (fields not in the text keep their values);
// 0 valid, 28 invalid, 2 null.
ZU_API ZuErr zuSystemTimeLoadYmdHmsMs(ZuSystemTime* st, const char* szYMDhms_ms);

// ---- Clocks (a null out-pointer ends the process with an assertion)
// Local time; wDayOfWeek 0 = Sunday.
ZU_API ZuErr zuGetLocalTime(ZuSystemTime* pZuSystemTime);
// Sets the system clock with "date -s" and copies it to the hardware clock with
// "hwclock -w"; 13 when a command fails (the second is then not run).
ZU_API ZuErr zuSetLocalTime(const ZuSystemTime* pZuSystemTime);
// Calendar clock in milliseconds cut to 32 bits (wraps; steps when the clock is set).
ZU_API ZuErr zuGetRelativeTime(unsigned int* nRTime);
// nTime1 - nTime2 in wrap-around arithmetic, read as signed.
ZU_API ZuErr zuGetRelativeTimeSpan(unsigned int nTime1, unsigned int nTime2, int* nSpan);
// Raw monotonic clock in milliseconds.
ZU_API ZuErr zuGetSafeRelativeTime(unsigned long long* pnRTime);
ZU_API ZuErr zuGetSafeRelativeTimeSpan(unsigned long long nTime1, unsigned long long nTime2,
                                       long long* pnSpan);
// Installs (null removes) the host source for both relative clocks.
ZU_API ZuErr zuSetRelativeTimeImpl(FnRelativeTimeImpl fnRTimeImpl);

ZU_END_C

#endif
