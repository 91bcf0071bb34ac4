// The client layer's date formats (to_date / to_timestamp) and the 7-byte date.
// Input: one mode byte, then the text, a NUL byte and the format. Mode bit 0 allows fractions.
// Checks: the parser never reads past its texts; an accepted date is a real calendar date whose
// 7 bytes decode to the same fields; to_date never accepts a fraction element; any 7 bytes
// decode without fault, and the bytes of a valid date survive decoding and encoding again.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "../src/ociclient/ZuOciDate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  bool fractions = data[0] & 1;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t nul = rest.find('\0');
  std::string text = rest.substr(0, nul);
  std::string format = nul == std::string::npos ? std::string("YYYY-MM-DD HH24:MI:SS")
                                                 : std::string(rest.c_str() + nul + 1);
  std::string out, reason;
  bool ok = zuoci::ParseDate(text.c_str(), format.c_str(), fractions, out, reason);
  if (ok) {
    if (!fractions && out.find('.') != std::string::npos) abort();
    unsigned char d[7];
    if (!zuoci::EncodeDate(out, d)) abort();
    int y, mo, da, h, mi, s;
    if (sscanf(out.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &y, &mo, &da, &h, &mi, &s) != 6) abort();
    if (zuoci::DateYear(d) != y || zuoci::DateMonth(d) != mo || zuoci::DateDay(d) != da ||
        zuoci::DateHour(d) != h || zuoci::DateMinute(d) != mi || zuoci::DateSecond(d) != s)
      abort();
  } else if (reason.rfind("ORA-", 0) != 0) {
    abort();
  }
  // Any 7 bytes decode; a valid decoded date encodes back to the same bytes.
  if (size >= 8) {
    const unsigned char* d = data + 1;
    char back[64];
    snprintf(back, sizeof(back), "%04d-%02d-%02d %02d:%02d:%02d", zuoci::DateYear(d),
             zuoci::DateMonth(d), zuoci::DateDay(d), zuoci::DateHour(d), zuoci::DateMinute(d),
             zuoci::DateSecond(d));
    unsigned char again[7];
    bool canonical = d[0] >= 100 && d[1] >= 100 && d[1] <= 199;
    if (canonical && zuoci::EncodeDate(back, again) && memcmp(again, d, 7) != 0) abort();
  }
  return 0;
}
