// NMEA recommended-minimum sentence parser and the GPS time query.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "time/ZuGps.h"

namespace {

const char kPrefix[] = "$GPRMC,";
// Leaves out the terminator, so memcmp in Unpack compares the 7 visible characters.
const int kPrefixLen = sizeof(kPrefix) - 1;
// Fields are counted from 0 after the prefix. Convert drops fields past the thirteenth and cuts
// each one at kFieldMax characters.
const int kFields = 13;
const int kFieldMax = 59;

// A number from at most n characters of s (fewer when s is shorter).
double Number(const char* s, size_t from, size_t n) {
  size_t len = strlen(s);
  if (from >= len) return 0;
  // The copy makes atof stop after n characters, where the digits of degrees and minutes run
  // together.
  std::string part(s + from, std::min(n, len - from));
  return atof(part.c_str());
}

// Does no checking: both characters must already have passed LeadingDigits.
int Digits2(const char* s) { return (s[0] - '0') * 10 + (s[1] - '0'); }

// A terminator is not a digit, so a string shorter than n ends the loop before it reads past the
// end.
bool LeadingDigits(const char* s, int n) {
  for (int i = 0; i < n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// mon must be in 1..12, as it indexes the table; InRange tests the month before it calls this.
int DaysInMonth(int year, int mon) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return mon == 2 && IsLeapYear(year) ? 29 : kDays[mon - 1];
}

// The time field: six digits, then nothing or a point with one to three digits.
bool TimeFieldWellFormed(const char* tm) {
  if (!LeadingDigits(tm, 6)) return false;
  if (tm[6] == 0) return true;
  if (tm[6] != '.') return false;
  int digits = 0;
  while (tm[7 + digits] >= '0' && tm[7 + digits] <= '9') ++digits;
  // "123519.25" is accepted, while "123519." and four decimals are refused.
  return digits >= 1 && digits <= 3 && tm[7 + digits] == 0;
}

bool InRange(const GPSDateTime& dt) {
  return dt._mon >= 1 && dt._mon <= 12 && dt._day >= 1 &&
         dt._day <= DaysInMonth(dt._year, dt._mon) && dt._hour <= 23 && dt._min <= 59 &&
         dt._sec <= 59;
}

// Local time of a UTC broken-down time: read as local, shifted by the local offset from UTC.
void LocalText(int year, int mon, int day, int hour, int min, int sec, char* out, size_t outSize) {
  time_t now = time(nullptr);
  struct tm local, utc;
  localtime_r(&now, &local);
  gmtime_r(&now, &utc);
  // Lets mktime decide whether summer time applies, where gmtime_r had set it to none.
  utc.tm_isdst = -1;
  // mktime reads the UTC fields as local time, so the difference is the zone's offset: 28800
  // seconds at UTC+8.
  time_t offset = now - mktime(&utc);
  struct tm fix = {};
  // Only the last two digits of year are used; the century comes from the system clock.
  fix.tm_year = (local.tm_year + 1900) / 100 * 100 + year % 100 - 1900;
  fix.tm_mon = mon - 1;
  fix.tm_mday = day;
  fix.tm_hour = hour;
  fix.tm_min = min;
  fix.tm_sec = sec;
  fix.tm_isdst = -1;
  // At UTC+8, 04:00 UTC is first read as 04:00 local, eight hours too early. Adding 28800 seconds
  // corrects it, and localtime_r then shows 12:00, moving to the next date where needed.
  time_t t = mktime(&fix) + offset;
  struct tm shown;
  localtime_r(&t, &shown);
  char text[64];
  snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", shown.tm_year + 1900, shown.tm_mon + 1,
           shown.tm_mday, shown.tm_hour, shown.tm_min, shown.tm_sec);
  snprintf(out, outSize, "%s", text);
}

}  // namespace

GPSProtocol::GPSProtocol()
    : _gpsDateTime(), _nProtocol(7), _bFind(false), _pos(0), _bReal(false), _mutex(zuCreateMutex()), _GPSString(),
      _GPSStruct() {}

GPSProtocol::~GPSProtocol() { zuDestroyMutex(_mutex); }

// Returns true once a complete sentence with the prefix was seen, even if Convert refused its
// contents; GetGpsDateTime tells whether a time was stored. With several good sentences the last
// one wins.
bool GPSProtocol::Unpack(char* buffer, int len) {
  if (!buffer || len < 2) return false;
  bool found = false;
  int start = -1;
  // Stops one short of len because the line-end test looks at the following byte.
  for (int i = 0; i < len - 1; ++i) {
    if (buffer[i] == '$') {
      // A new '$' drops an unfinished sentence and starts over from here.
      start = i;
    } else if (buffer[i] == '\r' && buffer[i + 1] == '\n' && start >= 0) {
      int n = i - start;
      if (n >= kPrefixLen && memcmp(buffer + start, kPrefix, kPrefixLen) == 0) {
        Convert(buffer + start + kPrefixLen, n - kPrefixLen);
        found = true;
      }
      start = -1;
      // Steps over the '\n' and records the position after the line end: a '\r' at index 40 gives
      // 42.
      _pos = ++i + 1;
    }
  }
  _bFind = found;
  return found;
}

bool GPSProtocol::Convert(const char* text, int len) {
  // Zero-filled with one byte to spare, so each field is terminated however it was filled.
  char fields[kFields][kFieldMax + 1] = {};
  int f = 0, k = 0;
  for (int i = 0; i < len && f < kFields; ++i) {
    if (text[i] == ',') {
      ++f;
      k = 0;
    } else if (k < kFieldMax) {
      fields[f][k++] = text[i];
    }
  }
  const char* tm = fields[0];
  const char* date = fields[8];
  // No fix leaves them empty; a malformed one is not read either.
  if (!TimeFieldWellFormed(tm) || !LeadingDigits(date, 6) || date[6] != 0) return false;

  GPSString s = {};
  memcpy(s.timecur, fields[0], sizeof(s.timecur));
  memcpy(s.status, fields[1], sizeof(s.status));
  memcpy(s.latitude, fields[2], sizeof(s.latitude));
  memcpy(s.longitude, fields[4], sizeof(s.longitude));
  memcpy(s.speed, fields[6], sizeof(s.speed));
  memcpy(s.direction, fields[7], sizeof(s.direction));

  GPSDateTime dt;
  dt._day = Digits2(date);
  dt._mon = Digits2(date + 2);
  dt._year = 2000 + Digits2(date + 4);
  dt._hour = Digits2(tm);
  dt._min = Digits2(tm + 2);
  dt._sec = Digits2(tm + 4);
  dt._millsec = 0;
  if (tm[6] == '.') {
    int scale = 100;
    // Each digit weighs a tenth of the one before: ".25" gives 200 + 50 = 250 ms.
    for (int i = 7; i < 10 && tm[i] >= '0' && tm[i] <= '9'; ++i, scale /= 10) dt._millsec += (tm[i] - '0') * scale;
  }
  if (!InRange(dt)) return false;

  GPSStruct g = {};
  // Degrees and minutes are written together, three degree digits for longitude and two for
  // latitude: 11623.4500 gives 116 + 23.450 / 60, about 116.391.
  g.dLongitude = Number(s.longitude, 0, 3) + Number(s.longitude, 3, 6) / 60;
  g.dLatitude = Number(s.latitude, 0, 2) + Number(s.latitude, 2, 6) / 60;
  // The status is recorded but does not decide whether the sentence is stored.
  g.istatus = s.status[0] == 'A' ? 1 : 0;
  g.speed = atof(s.speed);
  g.direction = atof(s.direction);
  g.gps_tm = dt;
  LocalText(dt._year, dt._mon, dt._day, dt._hour, dt._min, dt._sec, g.tm, sizeof(g.tm));

  // All parsing is done on locals, so the lock covers only the copies, readers get a complete set,
  // and a refused sentence leaves the previous one in place.
  CZUAutoMutex lock(_mutex);
  _GPSString = s;
  _GPSStruct = g;
  _gpsDateTime = dt;
  _bReal = true;
  return true;
}

bool GPSProtocol::GetGpsDateTime(GPSDateTime& dt) {
  CZUAutoMutex lock(_mutex);
  if (!_bReal) return false;
  dt = _gpsDateTime;
  return true;
}

// Delivers the time as the sentence gives it, in UTC; the local conversion goes only into the text
// of GPSStruct.
ZuErr zuGetGpsTime(const ComPortInfo& spi, ZuSystemTime& datetime) {
  SerialPort port(128, 0, 1024);
  if (!port.OpenPort(spi)) return ZU_ErrOpen;
  bool got = port.ReadPort(5);
  // Closed before the result is tested, so both outcomes release the device. The bytes stay in the
  // port's buffer for Unpack.
  port.ClosePort();
  if (!got) return ZU_ErrRead;
  GPSProtocol gps;
  if (!gps.Unpack(port.GetBuffer(), port._posEnd)) return ZU_ErrDataTransErr;
  GPSDateTime dt;
  if (!gps.GetGpsDateTime(dt)) return ZU_ErrNoUsefulData;
  datetime.wYear = static_cast<uint16_t>(dt._year);
  datetime.wMonth = static_cast<uint16_t>(dt._mon);
  datetime.wDay = static_cast<uint16_t>(dt._day);
  datetime.wHour = static_cast<uint16_t>(dt._hour);
  datetime.wMinute = static_cast<uint16_t>(dt._min);
  datetime.wSecond = static_cast<uint16_t>(dt._sec);
  datetime.wMilliseconds = static_cast<uint16_t>(dt._millsec);
  // Marks the week day as not filled in, since 65535 is no valid day.
  datetime.wDayOfWeek = 65535;
  return ZU_ErrSuccess;
}
