// Week-day computation and the monotonic millisecond clock against their baselines.

#include <benchmark/benchmark.h>
#include <time.h>

#include <vector>

#include "time/ZuTime.h"

namespace {

// Gives 600 dates, one for each month of 1990 to 2039. The day stays within 1 to 28, so it exists
// in every month: for January 1990, 1990 % 28 is 2, which makes it the 3rd.
std::vector<ZuSystemTime> Dates() {
  std::vector<ZuSystemTime> dates;
  for (int y = 1990; y < 2040; ++y)
    for (int m = 1; m <= 12; ++m) dates.push_back(ZuSystemTime{uint16_t(y), uint16_t(m), 0,
                                                               uint16_t(1 + (y * m) % 28), 12, 0, 0, 0});
  return dates;
}

// Baseline: the week day by walking every year since 1900.
int WeekDayByYearWalk(const ZuSystemTime& t) {
  int days = zuGetSystemTimeDayOfYear(&t) - 1;
  for (int y = 1900; y < t.wYear; ++y) days += 365 + zuGudgeYear(y);
  // At most one of the two loops runs. This one counts backwards for years before 1900, which
  // Dates does not produce.
  for (int y = t.wYear; y < 1900; ++y) days -= 365 + zuGudgeYear(y);
  TIMESPAN ts = zuMakeTimeSpan(days, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  // The remainder 0 to 6 is shifted to 1 to 7: 0 days give 1, 6 give 7, and 7 give 1 again.
  return zuGetTimeSpanTotalDays(ts) % 7 + 1;
}

void WeekDayOurs(benchmark::State& state) {
  std::vector<ZuSystemTime> dates = Dates();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zuGetSystemTimeDayOfWeek(&dates[i]));
    // Starts over after the last date, so the run can be longer than the list.
    if (++i == dates.size()) i = 0;
  }
}
BENCHMARK(WeekDayOurs)->Name("WeekDay/ours");

void WeekDayBase(benchmark::State& state) {
  std::vector<ZuSystemTime> dates = Dates();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(WeekDayByYearWalk(dates[i]));
    if (++i == dates.size()) i = 0;
  }
}
BENCHMARK(WeekDayBase)->Name("WeekDay/base");

void SafeClockOurs(benchmark::State& state) {
  unsigned long long ms = 0;
  for (auto _ : state) {
    zuGetSafeRelativeTime(&ms);
    benchmark::DoNotOptimize(ms);
  }
}
BENCHMARK(SafeClockOurs)->Name("SafeRelativeTime/ours");

void SafeClockBase(benchmark::State& state) {
  struct timespec ts;
  for (auto _ : state) {
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    // Whole milliseconds, rounded down: 2 s and 345678901 ns give 2345. The ull suffix makes the
    // multiplication 64 bits wide.
    unsigned long long ms = ts.tv_sec * 1000ull + ts.tv_nsec / 1000000;
    benchmark::DoNotOptimize(ms);
  }
}
BENCHMARK(SafeClockBase)->Name("SafeRelativeTime/base");

}  // namespace

BENCHMARK_MAIN();
