// Broken-down local time in the system's time structure, shared by the clock and file helpers.

#pragma once

#include <stdint.h>
#include <string.h>
#include <time.h>

#include "time/ZuTime.h"

namespace zu {
namespace internal {

// Fills *out with the local time of `seconds`; false when the time cannot be broken down.
inline bool LocalSystemTime(time_t seconds, uint16_t milliseconds, ZuSystemTime* out) {
  struct tm t;
  memset(&t, 0, sizeof(t));
  if (localtime_r(&seconds, &t) == nullptr) return false;
  out->wYear = static_cast<uint16_t>(t.tm_year + 1900);
  out->wMonth = static_cast<uint16_t>(t.tm_mon + 1);
  out->wDayOfWeek = static_cast<uint16_t>(t.tm_wday);
  out->wDay = static_cast<uint16_t>(t.tm_mday);
  out->wHour = static_cast<uint16_t>(t.tm_hour);
  out->wMinute = static_cast<uint16_t>(t.tm_min);
  out->wSecond = static_cast<uint16_t>(t.tm_sec);
  out->wMilliseconds = milliseconds;
  return true;
}

}  // namespace internal
}  // namespace zu
