/*
 * Turns a JsonCpp value into text by recursion: WriteCompact switches on the type, hands strings
 * and numbers to the helpers and calls itself for elements and members, so nesting depth is also
 * stack depth. Everything is appended to the one string of the caller, which is never cleared
 * here, so text already in it stays in front.
 */
#include "json/ZuJsonWriter.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <charconv>

namespace zu {
namespace json {
namespace {

void WriteQuoted(const char* s, const char* end, std::string& out) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const char* run = s;
  for (const char* p = s; p < end; ++p) {
    // Where char is signed, GBK bytes would be negative and fall below 0x20; as unsigned they
    // count as plain.
    unsigned char c = (unsigned char)*p;
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // run marks the first byte not yet written. Plain bytes are appended as one block when an
    // escape interrupts them or the string ends.
    out.append(run, (size_t)(p - run));
    run = p + 1;
    switch (c) {
      case '"': out.append("\\\"", 2); break;
      case '\\': out.append("\\\\", 2); break;
      case '\b': out.append("\\b", 2); break;
      case '\f': out.append("\\f", 2); break;
      case '\n': out.append("\\n", 2); break;
      case '\r': out.append("\\r", 2); break;
      case '\t': out.append("\\t", 2); break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
        out.append(esc, 6);
      }
    }
  }
  out.append(run, (size_t)(end - run));
  out.push_back('"');
}

void WriteReal(double value, std::string& out) {
  if (!isfinite(value)) {
    // The setters refuse such numbers; a value from elsewhere is written as what reads back.
    out.append("null");
    return;
  }
  char buf[40];
  // 17 significant digits are enough to read back the same double; 0.1 is written as
  // 0.10000000000000001.
  int n = snprintf(buf, sizeof(buf), "%.17g", value);
  if (n <= 0 || n >= (int)sizeof(buf)) return;
  bool hasPoint = false;
  for (int i = 0; i < n; ++i) {
    // snprintf uses the decimal separator of the current locale, and JSON allows only the point.
    if (buf[i] == ',') buf[i] = '.';
    if (buf[i] == '.' || buf[i] == 'e') hasPoint = true;
  }
  out.append(buf, (size_t)n);
  // Keeps a whole number real when it is read back: 5 becomes 5.0, while 1e+20 already shows its
  // type by the exponent.
  if (!hasPoint) out.append(".0", 2);
}

template <class T>
void WriteInteger(T value, std::string& out) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof(buf), value);
  out.append(buf, (size_t)(r.ptr - buf));
}

}  // namespace

void WriteCompact(const Json::Value& value, std::string& out) {
  switch (value.type()) {
    case Json::nullValue:
      out.append("null", 4);
      break;
    case Json::intValue:
      WriteInteger(value.asLargestInt(), out);
      break;
    case Json::uintValue:
      WriteInteger(value.asLargestUInt(), out);
      break;
    case Json::realValue:
      WriteReal(value.asDouble(), out);
      break;
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      if (value.getString(&begin, &end)) {
        WriteQuoted(begin, end, out);
      } else {
        out.append("\"\"", 2);
      }
      break;
    }
    case Json::booleanValue:
      if (value.asBool()) {
        out.append("true", 4);
      } else {
        out.append("false", 5);
      }
      break;
    case Json::arrayValue: {
      out.push_back('[');
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        WriteCompact(*it, out);
      }
      out.push_back(']');
      break;
    }
    case Json::objectValue: {
      out.push_back('{');
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        char const* end = nullptr;
        char const* name = it.memberName(&end);
        WriteQuoted(name, end, out);
        out.push_back(':');
        WriteCompact(*it, out);
      }
      out.push_back('}');
      break;
    }
  }
}

}  // namespace json
}  // namespace zu
