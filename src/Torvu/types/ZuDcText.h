#ifndef ZU_TORVU_TYPES_ZUDCTEXT_H
#define ZU_TORVU_TYPES_ZUDCTEXT_H

// Name and text rules shared by the data containers, the self-describing structures and the
// container XML form. Texts are GBK: a byte from 0x81 to 0xFE followed by a non-NUL byte is one
// two-byte character whose second byte is never folded or split.

#include <stddef.h>

namespace zu {
namespace dc {

inline bool IsGbkLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// Orders two names without regard to ASCII case; <0, 0, >0.
inline int CompareName(const char* a, const char* b) {
  const unsigned char* p = (const unsigned char*)a;
  const unsigned char* q = (const unsigned char*)b;
  for (;;) {
    unsigned char c = *p, d = *q;
    if (IsGbkLead(c) && c == d && p[1] != 0 && q[1] != 0) {
      if (p[1] != q[1]) return (int)p[1] - (int)q[1];
      p += 2;
      q += 2;
      continue;
    }
    if (c >= 'a' && c <= 'z') c = (unsigned char)(c - 'a' + 'A');
    if (d >= 'a' && d <= 'z') d = (unsigned char)(d - 'a' + 'A');
    if (c != d || c == 0) return (int)c - (int)d;
    ++p;
    ++q;
  }
}

// Length of the longest start of s[0..len) that is at most max bytes and ends on a whole
// character.
inline size_t CutLength(const char* s, size_t len, size_t max) {
  if (len <= max) return len;
  size_t i = 0;
  while (i < max) {
    size_t step = (IsGbkLead((unsigned char)s[i]) && i + 1 < len && s[i + 1] != 0) ? 2 : 1;
    if (i + step > max) break;
    i += step;
  }
  return i;
}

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
