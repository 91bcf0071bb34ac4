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

#include "ZuGbkText.h"

namespace zusql {

inline bool IsGbkLead(unsigned char c) { return zu::gbk::IsLead(c); }
inline bool IsGbkTrail(unsigned char c) { return zu::gbk::IsTrail(c); }

// The number of bytes of `text` (`len` bytes) that a cut to `limit` keeps: -1 keeps all; a
// limit of 1 .. 1,020 keeps that many bytes and any other limit 1,021, plus the trail byte of
// a GBK character whose lead byte would be the last one kept. The text is walked from its
// start, so a trail byte above 0x80 is never taken for a lead byte.
inline size_t GbkCutLength(const char* text, size_t len, int limit) {
  if (limit == -1) return len;
  size_t cut = (limit >= 1 && limit <= 1020) ? static_cast<size_t>(limit) : 1021;
  if (len <= cut) return len;
  size_t i = 0;
  while (i < cut) i += zu::gbk::CharLen(text, i, len);
  return i;
}

// A name that may stand unquoted as a column name in a statement: ASCII letters, digits,
// '_', '$', '#' and GBK double-byte characters, at least one byte.
inline bool IsPlainName(const char* name) {
  if (!name || !*name) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
  while (*p) {
    unsigned char c = *p;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        c == '_' || c == '$' || c == '#') {
      ++p;
    } else if (zu::gbk::CharLen(reinterpret_cast<const char*>(p)) == 2) {
      p += 2;
    } else {
      return false;
    }
  }
  return true;
}

// The name with ASCII letters in lower case; the bytes of GBK characters stay.
inline std::string FoldName(const char* name) {
  return zu::gbk::FoldAscii(name ? name : "", zu::gbk::Case::kLower);
}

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

// What a statement text does to a PostgreSQL transaction, by its words (case-insensitive,
// blanks and one trailing ';' ignored): kTxBegin for BEGIN and START TRANSACTION, with any
// options; kTxCommit for COMMIT or END and kTxRollback for ROLLBACK or ABORT, each alone or
// with WORK or TRANSACTION. Anything else is kTxNone, also COMMIT AND CHAIN, ROLLBACK TO a
// savepoint and several statements in one text.
enum TxWord { kTxNone = 0, kTxBegin, kTxCommit, kTxRollback };
inline TxWord TransactionWord(const char* sql) {
  if (!sql) return kTxNone;
  std::string words;  // lower case, single blanks, no trailing ';'
  for (const char* p = sql; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!words.empty() && words.back() != ' ') words += ' ';
    } else {
      words += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    if (words.size() > 64) break;
  }
  while (!words.empty() && words.back() == ' ') words.pop_back();
  if (!words.empty() && words.back() == ';') words.pop_back();
  while (!words.empty() && words.back() == ' ') words.pop_back();
  if (words.find(';') != std::string::npos) return kTxNone;
  auto first = [&](const char* w) {
    size_t n = std::char_traits<char>::length(w);
    return words.compare(0, n, w) == 0 && (words.size() == n || words[n] == ' ');
  };
  if (first("begin") || first("start transaction")) return kTxBegin;
  auto endForm = [&](const char* w) {
    std::string s(w);
    return words == s || words == s + " work" || words == s + " transaction";
  };
  if (endForm("commit") || endForm("end")) return kTxCommit;
  if (endForm("rollback") || endForm("abort")) return kTxRollback;
  return kTxNone;
}

}  // namespace zusql

#endif
