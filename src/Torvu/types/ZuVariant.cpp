// The text-held variant.

#include "types/ZuVariant.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <exception>

#include "os/ZuException.h"

namespace {

// Keeps a value of any supported type as text in one string, m_sdata. Constructors and assignments
// format into that string, and the conversion operators parse it again on each call, so nothing
// else is cached. Conversions run inside Guarded, which reports an exception through CZuException
// and hands back a default. The time formatter and the time conversion share one field order and
// must change together.
const size_t kNumberBuf = 64;
const char kRule[] =
    "====================================================\r\n";  // 52 '=' and a line break
// 52 signs, 2 bytes of line break and the closing NUL make 55.
static_assert(sizeof(kRule) == 52 + 2 + 1, "the report rule is 52 characters wide");

// atoi with the target's behaviour: out-of-range values clamp to the int range.
int ClampedAtoi(const char* s) {
  // strtol stops at the first character that is no digit, so "12abc" gives 12 and an empty text
  // gives 0; "3000000000" ends as 2147483647.
  long v = strtol(s, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return (int)v;
}

void ReportStructured(const CZuStructuredException& e) {
  char report[10240] = {0};
  size_t used = 0;
  auto put = [&](const char* s) {
    size_t n = strlen(s);
    // Cuts the piece so that the last byte stays free for the NUL: with 10200 bytes used, a piece
    // of 100 is cut to 39.
    if (used + n >= sizeof(report)) n = sizeof(report) - 1 - used;
    memcpy(report + used, s, n);
    used += n;
  };
  put(kRule);
  put(e.GetName() ? e.GetName() : "");
  put(":");
  if (used < sizeof(report) - 1) {
    e.GetDescription(report + used, (int)(sizeof(report) - used));
    // The forced NUL keeps the strlen below inside the buffer however much text was written.
    report[sizeof(report) - 1] = 0;
    used = strlen(report);
  }
  put("\r\n");
  if (used < sizeof(report) - 1) {
    e.GetStackInfo(report + used, (int)(sizeof(report) - used));
    report[sizeof(report) - 1] = 0;
    used = strlen(report);
  }
  put(kRule);
  report[used] = 0;
  // Passed as an argument, not as the format, so a '%' in the report is printed as it stands.
  CZuException::SaveFormat("%s", report);
}

// Runs a conversion; an exception is reported and the default returned instead.
template <typename T, typename F>
T Guarded(F f, T fallback) {
  try {
    return f();
  } catch (const std::exception& e) {
    CZuException::SaveFormat("%s", e.what());
    CZuException::SaveStackInfo();
  } catch (const CZuStructuredException& e) {
    ReportStructured(e);
  } catch (CZuException& e) {
    e.SaveInfo();
  } catch (...) {
    CZuException::SaveStackInfo();
  }
  // Reached after any of the handlers; the caller cannot tell this value from a converted one.
  return fallback;
}

std::string FormatInt(int v) {
  char buf[kNumberBuf] = {0};
  snprintf(buf, sizeof(buf), "%d", v);
  return buf;
}

std::string FormatFloat(float v) {
  // "%f" of a large float takes up to 47 characters: the 64-byte buffer holds it.
  char buf[kNumberBuf] = {0};
  // Six decimals are kept: 1.5 becomes "1.500000", and 0.0000001 becomes "0.000000", which reads
  // back as 0.
  snprintf(buf, sizeof(buf), "%f", (double)v);
  return buf;
}

std::string FormatTime(const ZuSystemTime& t) {
  char buf[kNumberBuf] = {0};
  // The day of the week comes last, and '-' separates all eight fields because the reader splits
  // on that sign alone.
  snprintf(buf, sizeof(buf), "%04d-%02d-%02d-%02d-%02d-%02d-%03d-%d", t.wYear, t.wMonth, t.wDay,
           t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, t.wDayOfWeek);
  return buf;
}

}  // namespace

ZuVariant::ZuVariant() {}
ZuVariant::ZuVariant(const ZuVariant& other) : m_sdata(other.m_sdata) {}
ZuVariant::ZuVariant(int value) : m_sdata(FormatInt(value)) {}
ZuVariant::ZuVariant(float value) : m_sdata(FormatFloat(value)) {}
ZuVariant::ZuVariant(bool value) : m_sdata(value ? "1" : "0") {}
ZuVariant::ZuVariant(const std::string& value) : m_sdata(value) {}
// A null pointer becomes an empty text, since std::string must not be built from null.
ZuVariant::ZuVariant(const char* value) : m_sdata(value ? value : "") {}
ZuVariant::ZuVariant(const ZuSystemTime& value) : m_sdata(FormatTime(value)) {}
ZuVariant::~ZuVariant() {}

ZuVariant& ZuVariant::operator=(const ZuVariant& other) {
  if (this != &other) m_sdata = other.m_sdata;
  return *this;
}
ZuVariant& ZuVariant::operator=(int value) {
  m_sdata = FormatInt(value);
  return *this;
}
ZuVariant& ZuVariant::operator=(float value) {
  m_sdata = FormatFloat(value);
  return *this;
}
ZuVariant& ZuVariant::operator=(bool value) {
  m_sdata = value ? "1" : "0";
  return *this;
}
ZuVariant& ZuVariant::operator=(const std::string& value) {
  m_sdata = value;
  return *this;
}
ZuVariant& ZuVariant::operator=(const char* value) {
  m_sdata = value ? value : "";
  return *this;
}
ZuVariant& ZuVariant::operator=(const ZuSystemTime& value) {
  m_sdata = FormatTime(value);
  return *this;
}

ZuVariant::operator int() const {
  return Guarded<int>([this] { return ClampedAtoi(m_sdata.c_str()); }, 0);
}

ZuVariant::operator float() const {
  return Guarded<float>([this] { return (float)atof(m_sdata.c_str()); }, 0.0f);
}

ZuVariant::operator bool() const {
  // Only a leading number of 1 or more is true: "2" is true, while "0", "-1" and "true" are false.
  return Guarded<bool>([this] { return ClampedAtoi(m_sdata.c_str()) >= 1; }, false);
}

ZuVariant::operator std::string() const {
  return Guarded<std::string>([this] { return m_sdata; }, std::string());
}

ZuVariant::operator ZuSystemTime() const {
  ZuSystemTime zero;
  memset(&zero, 0, sizeof(zero));
  return Guarded<ZuSystemTime>(
      [this, &zero] {
        ZuSystemTime t = zero;
        // The first 63 bytes, always NUL-terminated; each '-' ends a field.
        char buf[kNumberBuf] = {0};
        // At most 63 bytes are copied, which leaves the last zero of buf as terminator.
        size_t n = m_sdata.size() < kNumberBuf - 1 ? m_sdata.size() : kNumberBuf - 1;
        memcpy(buf, m_sdata.data(), n);
        for (size_t i = 0; i < n; ++i) {
          if (buf[i] == '-') buf[i] = 0;
        }
        uint16_t* fields[8] = {&t.wYear,   &t.wMonth,  &t.wDay,          &t.wHour,
                               &t.wMinute, &t.wSecond, &t.wMilliseconds, &t.wDayOfWeek};
        size_t pos = 0;
        for (uint16_t* field : fields) {
          // For "12-5" n is 4: the year reads 12, pos becomes 3, the month reads 5, pos becomes 5
          // and the loop ends. A pos equal to n is still the NUL and reads as 0.
          if (pos > n) break;  // past the text: the remaining fields stay 0
          *field = (uint16_t)ClampedAtoi(buf + pos);
          pos += strlen(buf + pos) + 1;
        }
        return t;
      },
      zero);
}
