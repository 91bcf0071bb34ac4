// SQL literals of the statement builder and the column-name check of the record bridge.
// Input: one byte choosing the cut limit, then the text. Checks that the quoted literal lexes
// as exactly one SQL string literal whose content is the cut text, that the cut keeps a
// prefix that ends on a whole GBK character, and that a name passing the check holds only
// bytes that cannot end or extend an unquoted column name.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "../src/Skarn/Common/ZuSqlLiteral.h"
#include "database/ZuStmtPrepareInsertAddUpdate.h"

namespace {

const int kLimits[] = {-1, 0, 1, 2, 3, 10, 1020, 1021, 1022, -2};

// The content of the one literal that `sql` must be; aborts when it is not one.
std::string Unquote(const std::string& lit) {
  if (lit.size() < 2 || lit[0] != '\'') abort();
  std::string out;
  size_t i = 1;
  for (;;) {
    if (i >= lit.size()) abort();  // never closed
    if (lit[i] == '\'') {
      if (i + 1 < lit.size() && lit[i + 1] == '\'') {
        out += '\'';
        i += 2;
        continue;
      }
      if (i + 1 != lit.size()) abort();  // text after the closing quote
      return out;
    }
    out += lit[i++];
  }
}

bool ReferenceName(const std::string& n) {
  if (n.empty()) return false;
  for (size_t i = 0; i < n.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(n[i]);
    if (isalnum(c) && c < 0x80) continue;
    if (c == '_' || c == '$' || c == '#') continue;
    if (c >= 0x81 && c <= 0xFE && i + 1 < n.size()) {
      unsigned char t = static_cast<unsigned char>(n[i + 1]);
      if (t >= 0x40 && t <= 0xFE && t != 0x7F) {
        ++i;
        continue;
      }
    }
    return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int limit = kLimits[data[0] % (sizeof(kLimits) / sizeof(kLimits[0]))];
  std::string raw(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string text(raw.c_str());  // the builder takes C texts

  CStmtPrepareInsertAddUpdate b("t", 3);
  b.AppendValue(text.c_str(), limit, "'");
  const std::string head = "insert into t values( ";
  std::string sql = b.GetInsertSQL();
  if (sql.compare(0, head.size(), head) != 0 || sql.back() != ')') abort();
  std::string content = Unquote(sql.substr(head.size(), sql.size() - head.size() - 1));

  // A prefix of the text, as long as the limit asks, ending on a whole character.
  if (text.compare(0, content.size(), content) != 0) abort();
  size_t want = limit == -1 ? text.size()
                            : (limit >= 1 && limit <= 1020 ? static_cast<size_t>(limit) : 1021);
  if (want > text.size()) want = text.size();
  if (content.size() < want || content.size() > want + 1) abort();
  size_t i = 0;
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text.data());
  while (i < content.size())
    i += (zusql::IsGbkLead(t[i]) && i + 1 < text.size() && zusql::IsGbkTrail(t[i + 1])) ? 2 : 1;
  if (i != content.size()) abort();

  bool plain = zusql::IsPlainName(text.c_str());
  if (plain != ReferenceName(text)) abort();
  if (plain) {
    // Outside GBK characters (whose trail byte may be a backslash) no byte that quotes,
    // separates or comments.
    for (size_t k = 0; k < text.size();) {
      bool pair = zusql::IsGbkLead(t[k]) && k + 1 < text.size() && zusql::IsGbkTrail(t[k + 1]);
      if (!pair && strchr("'\"; ()-,\\\t\n./*", text[k])) abort();
      k += pair ? 2 : 1;
    }
  }
  std::string folded = zusql::FoldName(text.c_str());
  if (folded.size() != text.size() || zusql::FoldName(folded.c_str()) != folded) abort();
  return 0;
}
