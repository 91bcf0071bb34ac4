// Time texts, normalisation of arbitrary components and arithmetic with arbitrary spans.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "time/ZuTime.h"

namespace {

// Reads the next sizeof(T) bytes as a T and moves data and size on together, since both are
// references. A short input is no error: with 3 bytes left, a four-byte T gets those 3 and a zero
// last byte, and once the input is used up further calls give all-zero values. T must be a type
// that memcpy may fill.
template <typename T>
T Take(const uint8_t*& data, size_t& size) {
  // The zero start decides the bytes that memcpy does not reach; without it a short input would
  // give different values from run to run.
  T value{};
  size_t n = size < sizeof(T) ? size : sizeof(T);
  memcpy(&value, data, n);
  data += n;
  size -= n;
  return value;
}

// Calls abort rather than assert, so a failed condition still stops the run when NDEBUG is
// defined.
void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

// The first byte picks one of three independent tests and the rest is that test's payload. Taking
// mode % 3 leaves no unused value: 0, 3, 6 load texts, 1, 4, 7 normalise components, and 2, 5, 8
// reach default.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t mode = *data++;
  --size;
  switch (mode % 3) {
    case 0: {  // both load functions: only 0, 2 or 28
      // The copy supplies the ending zero byte that the raw input lacks. The loaders see the text
      // up to its first zero byte.
      std::string text(reinterpret_cast<const char*>(data), size);
      ZuSystemTime t;
      // A fixed non-zero fill makes the validity test below repeatable when a loader fails without
      // writing the record.
      memset(&t, 0x5a, sizeof(t));
      ZuErr r = zuSystemTimeLoadYmdHms(&t, text.c_str());
      Check(r == ZU_ErrSuccess || r == ZU_ErrParamerErr);
      // Holds in both directions: success must leave a valid record, and a failure must leave one
      // that zuIsTimeValid rejects.
      Check((r == ZU_ErrSuccess) == (zuIsTimeValid(t) != 0));
      // The record is not refilled, so this loader starts from whatever the first one left. Its
      // failure code is a different one, ZU_ErrDataTransErr instead of ZU_ErrParamerErr.
      ZuErr r2 = zuSystemTimeLoadYmdHmsMs(&t, text.c_str());
      Check(r2 == ZU_ErrSuccess || r2 == ZU_ErrDataTransErr);
      char buf[24];
      if (r2 == ZU_ErrSuccess) Check(zuSystemTimeFormatYmdHmsMs(t, buf) == ZU_ErrSuccess);
      break;
    }
    case 1: {  // normalisation of any seven components
      int v[7];
      // Components beyond the end of the input are 0: a payload of 8 bytes sets v[0] and v[1] and
      // leaves five zeros. A month or day of 0 is therefore a common case, and it has to come out
      // as at least 1.
      for (int& x : v) x = Take<int32_t>(data, size);
      zuSystemTimeRegular(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]);
      // The components are changed in place through the pointers. v[0] has no bound here, and the
      // day is held to 1..31 whatever the month, so day 31 in a 30-day month would pass.
      Check(v[1] >= 1 && v[1] <= 12 && v[2] >= 1 && v[2] <= 31 && v[3] >= 0 && v[3] < 24 &&
            v[4] >= 0 && v[4] < 60 && v[5] >= 0 && v[5] < 60 && v[6] >= 0 && v[6] < 1000);
      break;
    }
    default: {  // add / subtract any span (NaN, infinities, huge) to any record
      // The record is raw input bytes, so its fields may be far out of range before the arithmetic
      // starts. Both results must still have a valid time of day and a month of 1..12; their year
      // and day are not checked.
      ZuSystemTime t = Take<ZuSystemTime>(data, size);
      double ts = Take<double>(data, size);
      ZuSystemTime a = zuSystemTimeAdd(&t, ts);
      ZuSystemTime s = zuSystemTimeSub(&t, ts);
      Check(zuIsTimeValidHmsMs(a) && zuIsTimeValidHmsMs(s));
      Check(a.wMonth >= 1 && a.wMonth <= 12 && s.wMonth >= 1 && s.wMonth <= 12);
      // The results from here to the comparison are dropped. ts may be NaN or too large for an
      // int, so these calls can fail the run only by crashing or by a sanitizer report.
      int n;
      zuGetTimeSpanTotalSeconds(ts, &n);
      zuGetTimeSpanTotalMSeconds(ts, &n);
      zuGetTimeSpanHours(ts);
      zuGetTimeSpanMinutes(ts);
      zuGetTimeSpanSeconds(ts);
      zuGetTimeSpanMSeconds(ts);
      zuTimeSpanCompare(ts, zuGetSystemTimeSpan(&a, &t));
      char buf[1024];
      // Formats a, whose month and time of day were checked above, and not t, which still holds
      // arbitrary fields.
      zuSystemTimeFormatYmdHms(a, buf);
      zuSystemTimeFormat(a, "%a %A %c %j %U", buf);
      break;
    }
  }
  return 0;
}
