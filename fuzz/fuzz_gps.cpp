// The NMEA parser on arbitrary buffers: it reads only the given bytes, and a converted
// sentence gives a date and time within their ranges.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "time/ZuGps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> buf(data, data + size);
  GPSProtocol p;
  p.Unpack(buf.data(), static_cast<int>(buf.size()));
  GPSDateTime dt;
  if (p.GetGpsDateTime(dt)) {
    if (dt._year < 2000 || dt._year > 2099 || dt._mon < 1 || dt._mon > 12 || dt._day < 1 || dt._day > 31 ||
        dt._hour < 0 || dt._hour > 23 || dt._min < 0 || dt._min > 59 || dt._sec < 0 || dt._sec > 59 ||
        dt._millsec < 0 || dt._millsec > 999)
      abort();
  }
  return 0;
}
