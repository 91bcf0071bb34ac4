#ifndef ZU_COMMON_ZUGBKTEXT_H
#define ZU_COMMON_ZUGBKTEXT_H

// What a GBK character is, for every library of the family that walks GBK texts byte by byte:
// a lead byte 0x81-0xFE followed by a trail byte 0x40-0xFE other than 0x7F is one two-byte
// character; every other byte is a character of its own (a lead byte without a trail byte
// after it included). The bytes of a two-byte character are never folded, cut apart or taken
// for separators: a trail byte 0x5C is part of its character, not a backslash.
// Header-only and internal, like ZuInternal.h.

#include <stddef.h>
#include <string.h>

#include <string>

namespace zu {
namespace gbk {

inline bool IsLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
inline bool IsTrail(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

// Bytes of the character that starts at s[i] of the len bytes of s (i < len): 2 or 1.
inline size_t CharLen(const char* s, size_t i, size_t len) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  return (IsLead(p[i]) && i + 1 < len && IsTrail(p[i + 1])) ? 2 : 1;
}

// The same for a NUL-terminated text (s points at a byte other than the NUL).
inline size_t CharLen(const char* s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  return (IsLead(p[0]) && IsTrail(p[1])) ? 2 : 1;
}

// Length of the longest start of s[0..len) that is at most max bytes and ends on a whole
// character.
inline size_t Cut(const char* s, size_t len, size_t max) {
  if (len <= max) return len;
  size_t i = 0;
  while (i < max) {
    size_t step = CharLen(s, i, len);
    if (i + step > max) break;
    i += step;
  }
  return i;
}

// Position of the first single-byte character sep in s[from..len), or len when there is none.
// A trail byte of the same value belongs to its character and is passed over.
inline size_t FindSingle(const char* s, size_t len, char sep, size_t from = 0) {
  size_t i = from;
  while (i < len) {
    size_t step = CharLen(s, i, len);
    if (step == 1 && s[i] == sep) return i;
    i += step;
  }
  return len;
}

// ASCII letters only; every other byte stays.
inline unsigned char UpperAscii(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}
inline unsigned char LowerAscii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

enum class Case { kUpper, kLower };

// s[0..len) with its single-byte ASCII letters in the given case; the bytes of two-byte
// characters stay as they are.
inline std::string FoldAscii(const char* s, size_t len, Case to) {
  std::string out(s, len);
  size_t i = 0;
  while (i < len) {
    size_t step = CharLen(s, i, len);
    if (step == 1) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      out[i] = static_cast<char>(to == Case::kUpper ? UpperAscii(c) : LowerAscii(c));
    }
    i += step;
  }
  return out;
}
inline std::string FoldAscii(const char* s, Case to) { return FoldAscii(s, strlen(s), to); }

}  // namespace gbk
}  // namespace zu

#endif
