#ifndef ZU_TORVU_TYPES_ZUDCTEXT_H
#define ZU_TORVU_TYPES_ZUDCTEXT_H

// Name and text rules shared by the data containers, the self-describing structures and the
// container XML form. Texts are GBK (ZuGbkText.h): the bytes of a two-byte character are never
// folded or split.

#include <stddef.h>

#include "ZuGbkText.h"

namespace zu {
namespace dc {

// Orders two names without regard to ASCII case; <0, 0, >0.
inline int CompareName(const char* a, const char* b) {
  for (;;) {
    unsigned char c = (unsigned char)*a, d = (unsigned char)*b;
    if (c == d && c != 0 && gbk::CharLen(a) == 2 && gbk::CharLen(b) == 2) {
      if (a[1] != b[1]) return (int)(unsigned char)a[1] - (int)(unsigned char)b[1];
      a += 2;
      b += 2;
      continue;
    }
    c = gbk::UpperAscii(c);
    d = gbk::UpperAscii(d);
    if (c != d || c == 0) return (int)c - (int)d;
    ++a;
    ++b;
  }
}

// Length of the longest start of s[0..len) that is at most max bytes and ends on a whole
// character.
inline size_t CutLength(const char* s, size_t len, size_t max) { return gbk::Cut(s, len, max); }

// s trimmed of blanks (0x20) at both ends: start and length.
inline const char* TrimBlanks(const char* s, size_t* len) {
  while (*s == ' ') ++s;
  size_t n = 0;
  while (s[n] != 0) ++n;
  while (n > 0 && s[n - 1] == ' ') --n;
  *len = n;
  return s;
}

}  // namespace dc
}  // namespace zu

#endif
