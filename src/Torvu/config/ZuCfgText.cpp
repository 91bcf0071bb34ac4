#include "config/ZuCfgText.h"

#include <cstring>

#include "ZuGbkText.h"

namespace zucfg {

namespace {

// Texts are written in place into a buffer sized for the longest result, then cut to what
// was written: a byte at a time through the string's own append costs more than the mapping.
char* Room(std::string& out, size_t most) {
  if (out.size() < most) out.resize(most);
  return &out[0];
}

void Done(std::string& out, const char* end) { out.resize(end - out.data()); }

bool MapGbk(const char* text, size_t len, bool plane1, std::string& out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  // A pair of bytes gives three (four with plane1), any other byte one.
  char* o = Room(out, plane1 ? len + len : len + len / 2 + 1);
  size_t i = 0;
  while (i < len) {
    unsigned char c = p[i];
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
      ++i;
      continue;
    }
    if (i + 1 >= len) return false;
    unsigned char t = p[i + 1];
    // A lead byte stands for a pair only before a trail byte (the family's GBK rules); before
    // anything else the text is no GBK and is refused rather than read some other way.
    if (zu::gbk::IsLead(c) && !zu::gbk::IsTrail(t)) return false;
    if (!(c <= 0xFD || (c == 0xFE && t >= 0x40 && t <= 0xFE))) return false;
    // Code points 0x8000-0xFEFE: three bytes, or four as 0x10000 more.
    unsigned cp = (static_cast<unsigned>(c) << 8) | t;
    if (plane1) {
      cp += 0x10000;
      *o++ = static_cast<char>(0xF0 | (cp >> 18));
      *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    } else {
      *o++ = static_cast<char>(0xE0 | (cp >> 12));
    }
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    i += 2;
  }
  Done(out, o);
  return true;
}

// The UTF-8 character at p (before end; a NUL ends a text too) as two bytes of GBK at o, p and
// o past them: 0x100-0xFFFF give bits 8-15 and 0-7; with plane1, four-byte forms of
// 0x10100-0x1FFFF give those of the code point less 0x10000. False for any other form.
bool TwoBytes(const unsigned char*& p, const unsigned char* end, bool plane1, char*& o) {
  const unsigned c = *p;
  unsigned cp;
  int more;
  if ((c & 0xE0) == 0xC0) {
    cp = c & 0x1F;
    more = 1;
  } else if ((c & 0xF0) == 0xE0) {
    cp = c & 0x0F;
    more = 2;
  } else if (plane1 && (c & 0xF8) == 0xF0) {
    cp = c & 0x07;
    more = 3;
  } else {
    return false;
  }
  ++p;
  for (int k = 0; k < more; ++k, ++p) {
    if (p >= end || (*p & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (*p & 0x3F);
  }
  if (cp >= 0x10000) cp -= 0x10000;
  if (cp < 0x100 || cp > 0xFFFF) return false;  // a high byte of 0 would end the text
  *o++ = static_cast<char>(cp >> 8);
  *o++ = static_cast<char>(cp & 0xFF);
  return true;
}

// UTF-8 back to bytes: never longer than the text, as every character above 127 takes two
// bytes or more in UTF-8 and gives two.
bool ToBytes(const char* text, size_t len, bool plane1, std::string& out) {
  char* o = Room(out, len);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = p + len;
  while (p < end) {
    if (*p < 0x80) {
      *o++ = static_cast<char>(*p++);
      continue;
    }
    if (!TwoBytes(p, end, plane1, o)) return false;
  }
  Done(out, o);
  return true;
}

}  // namespace

bool GbkToParser(const char* text, size_t len, std::string& out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  if (len >= 2 && ((p[0] == 0xFE && p[1] == 0xFF) || (p[0] == 0xFF && p[1] == 0xFE))) {
    out.assign(text, len);
    return true;
  }
  return MapGbk(text, len, false, out);
}

bool GbkToPeerParser(const char* text, size_t len, std::string& out) {
  return MapGbk(text, len, true, out);
}

bool ParserToGbk(const char* text, std::string& out) {
  // Four-byte forms and stray bytes give no two bytes of their own.
  return ToBytes(text, std::strlen(text), false, out);
}

bool PeerParserToGbk(const char* text, size_t len, std::string& out) {
  return ToBytes(text, len, true, out);
}

bool Readable(const char* s, size_t len, TextKind kind) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  if (kind == TextKind::kName) {
    if (len == 0 || p[0] == '!' || p[0] == '?') return false;
  }
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = p[i];
    if (c >= 0x80) {
      if (zu::gbk::CharLen(s, i, len) != 2) return false;
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F) return false;
    if (c == ' ' && kind != TextKind::kValue) return false;
    if (kind == TextKind::kName && std::strchr("&<>\"'/", c) != nullptr) return false;
  }
  return true;
}

size_t GbkCut(const char* s, size_t len, size_t max) { return zu::gbk::Cut(s, len, max); }

bool SplitKey(const char* key, std::vector<std::string>& names) {
  names.clear();
  if (key == nullptr) return false;
  size_t len = std::strlen(key);
  size_t start = 0;
  size_t i = 0;
  while (true) {
    i = zu::gbk::FindSingle(key, len, '\\', i);
    if (i > start) {
      if (!Readable(key + start, i - start, TextKind::kName)) return false;
      if (static_cast<int>(names.size()) >= kMaxDepth) return false;
      names.emplace_back(key + start, i - start);
    }
    if (i >= len) break;
    start = ++i;
  }
  return !names.empty();
}

}  // namespace zucfg
