// Local time, setting the system clock and the two millisecond clocks.

#include <stdio.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>

#include "os/ZuAssert.h"
#include "os/ZuSeams.h"
#include "time/ZuTime.h"
#include "time/ZuTimeFields.h"

namespace {
// The host time source; read on every clock call. Relaxed atomics: a host installs it once.
std::atomic<FnRelativeTimeImpl> g_relativeTimeImpl{nullptr};

// A shell command that could not be started (-1) or that did not end with status 0.
bool CommandFailed(int status) { return status != 0; }
}  // namespace

// Reads the wall clock, so the result jumps when the system time is set. tv_usec stays below
// 1,000,000, so the millisecond part is 0 to 999 and fits 16 bits.
ZuErr zuGetLocalTime(ZuSystemTime* pZuSystemTime) {
  ZU_ASSERT_TEXT(pZuSystemTime != nullptr, "pZuSystemTime != __null");
  struct timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) return ZU_ErrUnknow;
  if (!zu::internal::LocalSystemTime(tv.tv_sec, static_cast<uint16_t>(tv.tv_usec / 1000),
                                     pZuSystemTime))
    return ZU_ErrUnknow;
  return ZU_ErrSuccess;
}

ZuErr zuSetLocalTime(const ZuSystemTime* pZuSystemTime) {
  ZU_ASSERT_TEXT(pZuSystemTime != nullptr, "pZuSystemTime != __null");
  char command[128];
  // Only whole seconds are passed on; wMilliseconds is ignored. Each field prints at most six
  // characters, so the command takes about 50 of the 128 bytes.
  snprintf(command, sizeof(command), "date -s '%04hd-%02hd-%02hd %02hd:%02hd:%02hd'",
           static_cast<short>(pZuSystemTime->wYear), static_cast<short>(pZuSystemTime->wMonth),
           static_cast<short>(pZuSystemTime->wDay), static_cast<short>(pZuSystemTime->wHour),
           static_cast<short>(pZuSystemTime->wMinute), static_cast<short>(pZuSystemTime->wSecond));
  // A clock that "date" refused to set is not copied to the hardware clock.
  if (CommandFailed(zuRunSystem(command))) return ZU_ErrUnknow;
  // Copies the system clock to the hardware clock, so the new time outlives a reboot. A failure
  // here is reported although the system clock has already changed.
  if (CommandFailed(zuRunSystem("hwclock -w"))) return ZU_ErrUnknow;
  return ZU_ErrSuccess;
}

ZuErr zuGetRelativeTime(unsigned int* nRTime) {
  ZU_ASSERT_TEXT(nRTime != nullptr, "nRTime != __null");
  // The pointer is loaded once, so the null test and the call use the same function even if
  // another thread installs a new one in between.
  FnRelativeTimeImpl impl = g_relativeTimeImpl.load(std::memory_order_relaxed);
  if (impl != nullptr) {
    ZuRelativeTime rt = {0, 0};
    if (impl(&rt) == ZU_ErrSuccess) *nRTime = rt.uiLow;
    return ZU_ErrSuccess;
  }
  struct timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) return ZU_ErrUnknow;
  // 64-bit product: time_t is 32 bits on the target.
  unsigned long long ms = static_cast<unsigned long long>(static_cast<long long>(tv.tv_sec)) * 1000ULL +
                          static_cast<unsigned long long>(tv.tv_usec / 1000);
  *nRTime = static_cast<unsigned int>(ms);
  return ZU_ErrSuccess;
}

// The unsigned subtraction wraps, which keeps spans right across a wrap of the 32-bit clock: 5 -
// 4294967290 gives 11. The sign is right only while the two times lie less than 2^31 ms, about
// 24.8 days, apart.
ZuErr zuGetRelativeTimeSpan(unsigned int nTime1, unsigned int nTime2, int* nSpan) {
  ZU_ASSERT_TEXT(nSpan != nullptr, "nSpan != __null");
  *nSpan = static_cast<int>(nTime1 - nTime2);
  return ZU_ErrSuccess;
}

// The 64-bit clock. A host source supplies two halves: uiHigh 1 and uiLow 5 give 4294967301.
ZuErr zuGetSafeRelativeTime(unsigned long long* pnRTime) {
  ZU_ASSERT_TEXT(pnRTime != nullptr, "pnRTime != __null");
  FnRelativeTimeImpl impl = g_relativeTimeImpl.load(std::memory_order_relaxed);
  if (impl != nullptr) {
    ZuRelativeTime rt = {0, 0};
    if (impl(&rt) == ZU_ErrSuccess) {
      *pnRTime = (static_cast<unsigned long long>(rt.uiHigh) << 32) | rt.uiLow;
    }
    return ZU_ErrSuccess;
  }
  // The raw monotonic clock is not moved by setting the time, unlike the gettimeofday fallback of
  // zuGetRelativeTime.
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC_RAW, &ts) != 0) return ZU_ErrUnknow;
  *pnRTime = static_cast<unsigned long long>(ts.tv_sec) * 1000ULL +
             static_cast<unsigned long long>(ts.tv_nsec / 1000000);
  return ZU_ErrSuccess;
}

ZuErr zuGetSafeRelativeTimeSpan(unsigned long long nTime1, unsigned long long nTime2,
                                long long* pnSpan) {
  ZU_ASSERT_TEXT(pnSpan != nullptr, "pnSpan != __null");
  *pnSpan = static_cast<long long>(nTime1 - nTime2);
  return ZU_ErrSuccess;
}

// Switches both millisecond clocks at once; nullptr returns them to the system clocks. Readings
// taken before and after a switch have different origins, so their span means nothing.
ZuErr zuSetRelativeTimeImpl(FnRelativeTimeImpl fnRTimeImpl) {
  g_relativeTimeImpl.store(fnRTimeImpl, std::memory_order_relaxed);
  return ZU_ErrSuccess;
}
