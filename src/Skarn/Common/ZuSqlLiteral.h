#ifndef ZU_SKARN_COMMON_ZUSQLLITERAL_H
#define ZU_SKARN_COMMON_ZUSQLLITERAL_H

// SQL literals as the database backends and the manager write them into statement texts.
// Header only: the backend plug-ins and libskarn each compile their own copy.
//
// A quoted text is standard SQL: single quotes around it, every quote inside doubled, every
// other byte (backslashes and GBK trail bytes included) kept. That is safe only where the
// server reads backslashes literally; the PostgreSQL backend makes sure of it on every
// connection (standard_conforming_strings), Oracle always does. GBK trail bytes never equal
// the quote (0x27), so a doubled quote never splits a character.

#include <stddef.h>

#include <charconv>
#include <string>

namespace zusql {

// Appends `len` bytes of `text` in single quotes, doubling every quote.
inline void AppendQuoted(std::string& out, const char* text, size_t len) {
  out += '\'';
  for (size_t i = 0; i < len; ++i) {
    if (text[i] == '\'') out += '\'';
    out += text[i];
  }
  out += '\'';
}

// A floating-point value as the shortest "%g" text of at least six significant digits that
// reads back as the same value (maxDigits 9 for float, 17 for double), so that values of
// more digits are not rounded away. The text never depends on the process locale.
template <class T>
void AppendNumber(std::string& out, T value, int maxDigits) {
  char text[64];
  size_t len = 0;
  for (int digits = 6; digits <= maxDigits; ++digits) {
    std::to_chars_result r =
        std::to_chars(text, text + sizeof(text), value, std::chars_format::general, digits);
    len = static_cast<size_t>(r.ptr - text);
    T back = 0;
    std::from_chars(text, text + len, back);
    if (back == value) break;
  }
  out.append(text, len);
}

}  // namespace zusql

#endif
