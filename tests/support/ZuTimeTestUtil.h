/*
 * Builds a ZuSystemTime for tests from plain int fields, each narrowed to 16 bits without a range
 * check.
 */
#ifndef ZU_TESTS_SUPPORT_ZUTIMETESTUTIL_H
#define ZU_TESTS_SUPPORT_ZUTIMETESTUTIL_H

// A system time from its fields, for tests.

#include <stdint.h>

#include "time/ZuTime.h"

namespace zu {
namespace test {

// dow is stored as given, not worked out from the date, so a test that depends on it must pass it.
inline ZuSystemTime SystemTime(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0,
                               int dow = 0) {
  ZuSystemTime t = {};
  t.wYear = static_cast<uint16_t>(y);
  t.wMonth = static_cast<uint16_t>(mo);
  t.wDayOfWeek = static_cast<uint16_t>(dow);
  t.wDay = static_cast<uint16_t>(d);
  t.wHour = static_cast<uint16_t>(h);
  t.wMinute = static_cast<uint16_t>(mi);
  t.wSecond = static_cast<uint16_t>(s);
  t.wMilliseconds = static_cast<uint16_t>(ms);
  return t;
}

}  // namespace test
}  // namespace zu

#endif
