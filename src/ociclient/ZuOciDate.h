#ifndef ZU_OCICLIENT_ZUOCIDATE_H
#define ZU_OCICLIENT_ZUOCIDATE_H

// Date texts of the client layer: the to_date / to_timestamp formats it understands and the
// 7-byte date of DATE columns. Header only, free of SQLite, so that it can be fuzzed.
//
// Formats: the elements YYYY, MM, DD, HH24, MI, SS and FF or FF1 .. FF9 (fractions, to_timestamp
// only), compared without regard to case; any other character of the format must stand in the
// text as it is. Elements read their digits (YYYY four, FF up to its count or 9, the others two;
// a shorter run of digits is taken when the next character is no digit). The result text is
// "YYYY-MM-DD HH:MI:SS" plus ".fraction" when the format has FF.
//
// 7-byte date: century + 100, year of the century + 100, month, day, hour + 1, minute + 1,
// second + 1.

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>

namespace zuoci {

struct DateFields {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::string fraction;  // digits
};

inline bool DaysFit(int y, int m, int d) {
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return !(m == 2 && d == 29 && !leap);
}

// false with a reason ("ORA-01821: ..." for a bad format, "ORA-01861: ..." for a text that
// does not match, "ORA-01843: ..." for a value out of range).
inline bool ParseDate(const char* text, const char* format, bool fractions, std::string& out,
                      std::string& reason) {
  if (!text || !format) {
    reason = "ORA-01821: date format not recognized";
    return false;
  }
  DateFields f;
  bool hasFraction = false;
  const char* t = text;
  const char* p = format;
  auto digits = [&](int most, int& value) {
    int n = 0;
    value = 0;
    while (n < most && isdigit(static_cast<unsigned char>(*t))) {
      value = value * 10 + (*t++ - '0');
      ++n;
    }
    return n > 0;
  };
  auto starts = [&](const char* word) { return strncasecmp(p, word, strlen(word)) == 0; };
  while (*p) {
    int v = 0;
    if (starts("YYYY")) {
      if (!digits(4, v)) break;
      f.year = v;
      p += 4;
    } else if (starts("HH24")) {
      if (!digits(2, v)) break;
      f.hour = v;
      p += 4;
    } else if (starts("MM")) {
      if (!digits(2, v)) break;
      f.month = v;
      p += 2;
    } else if (starts("MI")) {
      if (!digits(2, v)) break;
      f.minute = v;
      p += 2;
    } else if (starts("DD")) {
      if (!digits(2, v)) break;
      f.day = v;
      p += 2;
    } else if (starts("SS")) {
      if (!digits(2, v)) break;
      f.second = v;
      p += 2;
    } else if (starts("FF")) {
      if (!fractions) {
        reason = "ORA-01821: date format not recognized";
        return false;
      }
      p += 2;
      int most = 9;
      if (*p >= '1' && *p <= '9') most = *p++ - '0';
      hasFraction = true;
      f.fraction.clear();
      while (static_cast<int>(f.fraction.size()) < most && isdigit(static_cast<unsigned char>(*t)))
        f.fraction += *t++;
      if (f.fraction.empty()) break;
    } else if (isalpha(static_cast<unsigned char>(*p))) {
      reason = "ORA-01821: date format not recognized";
      return false;
    } else {
      if (*t != *p) break;
      ++t;
      ++p;
    }
  }
  if (*p || *t) {
    reason = "ORA-01861: literal does not match format string";
    return false;
  }
  if (f.year < 1 || f.year > 9999 || !DaysFit(f.year, f.month, f.day) || f.hour > 23 ||
      f.minute > 59 || f.second > 59) {
    reason = "ORA-01843: not a valid date";
    return false;
  }
  char buf[80];
  snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour,
           f.minute, f.second);
  out = buf;
  if (hasFraction && !f.fraction.empty()) out += "." + f.fraction;
  return true;
}

// The 7 bytes of a stored date text, false when the text is no date. The forms taken are
// those a date is written in: "YYYY-MM-DD" (midnight), "YYYY-MM-DD HH:MI:SS" and
// "YYYY-MM-DDTHH:MI:SS", each time optionally followed by "." and 1 to 9 digits of a fraction
// (dropped: a DATE holds whole seconds). Every field has exactly its digits. Anything else is
// no date: another separator, a time without seconds, a zone suffix ("Z", "+08:00"), a day the
// month does not have, 24:00:00, a leap second, a year 0 or past 9999, words ("infinity").
inline bool EncodeDate(const std::string& text, unsigned char out[7]) {
  const char* p = text.c_str();
  const char* end = p + text.size();
  auto field = [&](int count, int& value) {
    value = 0;
    for (int i = 0; i < count; ++i, ++p) {
      if (p >= end || *p < '0' || *p > '9') return false;
      value = value * 10 + (*p - '0');
    }
    return true;
  };
  auto sep = [&](char c) { return p < end && *p++ == c; };
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!field(4, y) || !sep('-') || !field(2, mo) || !sep('-') || !field(2, d)) return false;
  if (p < end) {
    if (*p != ' ' && *p != 'T') return false;
    ++p;
    if (!field(2, h) || !sep(':') || !field(2, mi) || !sep(':') || !field(2, s)) return false;
    if (p < end) {
      if (*p++ != '.') return false;
      int digits = 0;
      while (p < end && *p >= '0' && *p <= '9') {
        ++p;
        ++digits;
      }
      if (digits < 1 || digits > 9 || p != end) return false;
    }
  }
  if (y < 1 || y > 9999 || !DaysFit(y, mo, d) || h > 23 || mi > 59 || s > 59) return false;
  out[0] = static_cast<unsigned char>(y / 100 + 100);
  out[1] = static_cast<unsigned char>(y % 100 + 100);
  out[2] = static_cast<unsigned char>(mo);
  out[3] = static_cast<unsigned char>(d);
  out[4] = static_cast<unsigned char>(h + 1);
  out[5] = static_cast<unsigned char>(mi + 1);
  out[6] = static_cast<unsigned char>(s + 1);
  return true;
}

// The fields of a 7-byte date, as the backend reads them (no range check).
inline int DateYear(const unsigned char* d) { return d[0] * 100 + d[1] - 10100; }
inline int DateMonth(const unsigned char* d) { return d[2]; }
inline int DateDay(const unsigned char* d) { return d[3]; }
inline int DateHour(const unsigned char* d) { return d[4] - 1; }
inline int DateMinute(const unsigned char* d) { return d[5] - 1; }
inline int DateSecond(const unsigned char* d) { return d[6] - 1; }

}  // namespace zuoci

#endif
