// Names and lines of the typed log.

#include "log/ZuLogFormat.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ZuGbkText.h"
#include "ZuInternal.h"
#include "time/ZuTime.h"

namespace zulog {

// Byte escapes: the fuzz build's compiler keeps literals in UTF-8.
const char kLabels[kTypeCount][kLabelLen + 1] = {
    "\xC6\xE4\xCB\xFB\xC8\xD5\xD6\xBE",  // other
    "\xD4\xCB\xD0\xD0\xCF\xFB\xCF\xA2",  // running message
    "\xB2\xD9\xD7\xF7\xC8\xD5\xD6\xBE",  // operation
    "\xB4\xED\xCE\xF3\xC8\xD5\xD6\xBE",  // error
    "\xB1\xA8\xBE\xAF\xC8\xD5\xD6\xBE",  // alarm
};
// Indexed by the same type number as kLabels, so both tables have to keep one order.
const char* const kSuffixes[kTypeCount] = {"_other", "_running", "_operate", "_error", "_alarm"};
const char kDelJournalText[] = "\xC9\xBE\xB3\xFD\xB9\xFD\xC6\xDA\xC8\xD5\xD6\xBE";

size_t GbkPrefix(const char* s, size_t len, size_t max) { return zu::gbk::Cut(s, len, max); }

void CopyGbk(char* dst, size_t size, const char* src) {
  if (!dst || size == 0) return;
  if (!src) {
    dst[0] = 0;
    return;
  }
  // strnlen looks at no more than size bytes, so a long src is not walked to its end. The limit
  // size - 1 leaves room for the NUL.
  size_t n = GbkPrefix(src, strnlen(src, size), size - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
}

int LabelType(const char* line, size_t len) {
  // 0 is also the index of the "other" label, so short lines and lines without a known label count
  // as that type.
  if (len < kLabelLen) return 0;
  for (int t = 0; t < kTypeCount; ++t)
    if (memcmp(line, kLabels[t], kLabelLen) == 0) return t;
  return 0;
}

namespace {

// The stamp of a base (the name before its first '.'), or null.
const char* StampOf(const char* name, size_t* baseLen) {
  const char* dot = strchr(name, '.');
  size_t n = dot ? static_cast<size_t>(dot - name) : strlen(name);
  *baseLen = n;
  // At least one character has to stand before the stamp; a name made of the digits alone is no
  // stamped name.
  if (n < kStampLen + 1) return nullptr;
  const char* s = name + n - kStampLen;
  for (size_t i = 0; i < kStampLen; ++i)
    if (s[i] < '0' || s[i] > '9') return nullptr;
  return s;
}

int Field(const char* s, size_t n) {
  char buf[8];
  // The digits of a stamp follow each other without separators, so atoi needs a terminated copy of
  // just this field. n must stay below 8.
  memcpy(buf, s, n);
  buf[n] = 0;
  return atoi(buf);
}

bool StampTime(const char* s, ZuSystemTime* t) {
  ZuSystemTime v = {};
  // The digits are year, month, day, hour, minute, second and milliseconds: 20240305070809123 is
  // 2024-03-05 07:08:09 and 123 ms.
  v.wYear = static_cast<uint16_t>(Field(s, 4));
  v.wMonth = static_cast<uint16_t>(Field(s + 4, 2));
  v.wDay = static_cast<uint16_t>(Field(s + 6, 2));
  v.wHour = static_cast<uint16_t>(Field(s + 8, 2));
  v.wMinute = static_cast<uint16_t>(Field(s + 10, 2));
  v.wSecond = static_cast<uint16_t>(Field(s + 12, 2));
  v.wMilliseconds = static_cast<uint16_t>(Field(s + 14, 3));
  if (!zuIsTimeValid(v)) return false;
  // SplitName passes null because it needs only the validity.
  if (t) *t = v;
  return true;
}

// Base without stamp, and the stamp when the file is a valid rotated one.
void SplitName(const std::string& name, std::string* base, std::string* stamp) {
  size_t n = 0;
  const char* s = StampOf(name.c_str(), &n);
  // Digits that form no valid time are not a stamp and stay part of the base.
  if (s && StampTime(s, nullptr)) {
    base->assign(name, 0, n - kStampLen);
    stamp->assign(s, kStampLen);
  } else {
    base->assign(name, 0, n);
    stamp->clear();
  }
}

}  // namespace

bool GetTimeFromFileName(const char* name, ZuSystemTime* time) {
  if (!name) return false;
  size_t n = 0;
  const char* s = StampOf(name, &n);
  return s && StampTime(s, time);
}

std::string GetSectionFromFileName(const char* name) {
  if (!name) return std::string();
  std::string base, stamp;
  SplitName(name, &base, &stamp);
  return base;
}

bool FileNameBefore(const std::string& a, const std::string& b) {
  std::string baseA, stampA, baseB, stampB;
  SplitName(a, &baseA, &stampA);
  SplitName(b, &baseB, &stampB);
  int c = strcmp(baseA.c_str(), baseB.c_str());
  if (c != 0) return c < 0;
  bool rotA = !stampA.empty(), rotB = !stampB.empty();
  // With equal bases the stamped names come first: app20240305070809123.log sorts before app.log.
  if (rotA != rotB) return rotA;
  if (rotA) {
    c = stampA.compare(stampB);  // equal-width digits: text order is time order
    if (c != 0) return c < 0;
  }
  // Names that differ only after the first '.' are ordered by the whole text, so two different
  // names never compare as equal, and a sort gives one fixed order.
  return a < b;
}

namespace {

// One "%0Nhd" conversion as sscanf reads it: blanks skipped, an optional sign, at most width
// characters in all, at least one digit. false when no number is there.
bool ScanShort(const char*& p, const char* end, int width, short* out) {
  while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
  const char* start = p;
  bool neg = false;
  // The sign uses up one character of the width, so with a width of 1 no digit could follow it.
  if (p < end && (*p == '-' || *p == '+') && width > 1) {
    neg = *p == '-';
    ++p;
  }
  int v = 0, digits = 0;
  while (p < end && p - start < width && *p >= '0' && *p <= '9') {
    v = v * 10 + (*p - '0');
    ++p;
    ++digits;
  }
  if (digits == 0) {
    // The blanks stay consumed; only a sign without digits is given back.
    p = start;
    return false;
  }
  *out = static_cast<short>(neg ? -v : v);
  return true;
}

// The time text "%04hd-%02hd-%02hd %02hd:%02hd:%02hd:%03hd"; fields not reached stay 0.
void ScanTime(const char* p, const char* end, short v[7]) {
  static const int kWidth[7] = {4, 2, 2, 2, 2, 2, 3};
  static const char kSep[7] = {'-', '-', ' ', ':', ':', ':', 0};
  for (int i = 0; i < 7; ++i) {
    // The first field that fails ends the scan, and the fields read before it keep their values.
    if (!ScanShort(p, end, kWidth[i], &v[i])) return;
    if (kSep[i] == ' ') {
      while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
    } else if (kSep[i]) {
      if (p >= end || *p != kSep[i]) return;
      ++p;
    }
  }
}

}  // namespace

bool ParseLineTime(const char* line, size_t len, ZuSystemTime* time) {
  const char* open = static_cast<const char*>(memchr(line, '[', len));
  short v[7] = {0, 0, 0, 0, 0, 0, 0};
  if (open) {
    size_t rest = len - static_cast<size_t>(open + 1 - line);
    const char* close = static_cast<const char*>(memchr(open + 1, ']', rest));
    // The field ends at the ']' (or the line); NULs inside end it as they end a C text.
    const char* end = close ? close : open + 1 + rest;
    const char* nul = static_cast<const char*>(memchr(open + 1, 0, static_cast<size_t>(end - open - 1)));
    // The scan ends after the seventh field, so an escape mark in front of the ']' does not
    // disturb it.
    ScanTime(open + 1, nul ? nul : end, v);
  }
  ZuSystemTime t = {};
  t.wYear = static_cast<uint16_t>(v[0]);
  t.wMonth = static_cast<uint16_t>(v[1]);
  t.wDay = static_cast<uint16_t>(v[2]);
  t.wHour = static_cast<uint16_t>(v[3]);
  t.wMinute = static_cast<uint16_t>(v[4]);
  t.wSecond = static_cast<uint16_t>(v[5]);
  t.wMilliseconds = static_cast<uint16_t>(v[6]);
  *time = t;
  // time has been written even when the answer is false: it holds the fields that were read, or
  // zeros when the line has no '['.
  return open && zuIsTimeValid(t) != 0;
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte of an escape "\xHH" at text[i], or -1 when none starts there.
int EscapeAt(const char* text, size_t len, size_t i) {
  // i never exceeds len, so the subtraction cannot wrap; it guarantees that all four characters of
  // the escape can be read.
  if (len - i < 4 || text[i] != '\\' || text[i + 1] != 'x') return -1;
  int hi = HexValue(text[i + 2]);
  int lo = HexValue(text[i + 3]);
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

}  // namespace

bool TextNeedsEscapes(const char* text, size_t len) {
  for (size_t i = 0; i < len; ++i)
    if (zu::internal::IsControlByte(static_cast<unsigned char>(text[i]))) return true;
  return false;
}

std::string EscapeText(const char* text, size_t len) {
  std::string out;
  out.reserve(len);
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // A backslash is escaped only where the text itself looks like an escape. A literal "\x0a"
    // typed by a user would otherwise come back from UnescapeText as a line break; other
    // backslashes stay readable.
    if (zu::internal::IsControlByte(c) || (c == '\\' && EscapeAt(text, len, i) >= 0))
      zu::internal::AppendHexEscape(out, c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

std::string UnescapeText(const char* text, size_t len) {
  std::string out;
  out.reserve(len);
  for (size_t i = 0; i < len; ++i) {
    int c = EscapeAt(text, len, i);
    // Undoes only what EscapeText produces, so "\x41" stays four characters. "\x00" is left as it
    // is too, since a NUL would end the C text in szLog early.
    if (c > 0 && (zu::internal::IsControlByte(static_cast<unsigned char>(c)) || c == '\\')) {
      out += static_cast<char>(c);
      // With the step of the loop this passes the four characters of the escape.
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool LineIsEscaped(const char* line, size_t len) {
  const char* open = static_cast<const char*>(memchr(line, '[', len));
  if (!open) return false;
  size_t rest = len - static_cast<size_t>(open + 1 - line);
  const char* close = static_cast<const char*>(memchr(open + 1, ']', rest));
  // The mark is the last byte inside the first pair of brackets; the comparison with open + 1
  // rules out empty brackets, where close[-1] would be the '[' itself.
  return close && close > open + 1 && close[-1] == kEscapedMark;
}

void ParseLine(const char* line, size_t len, LogItem* item) {
  item->nType = LabelType(line, len);
  ParseLineTime(line, len, &item->stLogTime);
  const char* close = static_cast<const char*>(memchr(line, ']', len));
  // Type and time are set by now; szLog keeps what the caller had in it, here and when no text
  // follows the bracket.
  if (!close) return;
  size_t after = len - static_cast<size_t>(close + 1 - line);
  if (after < 2) return;
  // One separator after the ']' is skipped: for "] ab" after is 3 and the text has 2 bytes.
  const std::string text = LineIsEscaped(line, len) ? UnescapeText(close + 2, after - 1)
                                                    : std::string(close + 2, after - 1);
  // The cut comes after unescaping, so that kMaxText counts real bytes and no escape is split.
  // szLog needs room for kMaxText + 1.
  size_t n = GbkPrefix(text.data(), text.size(), kMaxText);
  memcpy(item->szLog, text.data(), n);
  item->szLog[n] = 0;
}

}  // namespace zulog
