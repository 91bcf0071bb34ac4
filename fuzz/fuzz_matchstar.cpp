// matchstar against a plain dynamic-programming glob over '*'.
// Input: pattern, a NUL byte, name.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "file/ZuFileFinder.h"

namespace {

// The input is cut into a pattern and a name, and matchstar's answer must equal the one from
// Reference. Reference fills its table from the ends of both texts, so the answer for the whole
// texts lands in m[0][0].
bool Reference(const std::string& p, const std::string& s) {
  // m[i][j]: p[i..] matches s[j..]
  const size_t P = p.size(), S = s.size();
  std::vector<std::vector<char>> m(P + 1, std::vector<char>(S + 1, 0));
  m[P][S] = 1;
  // Both indexes run down because a cell reads row i + 1 and, for '*', the cell at j + 1. For "a*"
  // and "ab", m[1][2] makes m[1][1] true, and that makes m[0][0] true.
  for (size_t i = P; i-- > 0;) {
    for (size_t j = S + 1; j-- > 0;) {
      if (p[i] == '*')
        m[i][j] = m[i + 1][j] || (j < S && m[i][j + 1]);
      else
        m[i][j] = j < S && p[i] == s[j] && m[i + 1][j + 1];
    }
  }
  return m[0][0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const char* nul = static_cast<const char*>(memchr(text, 0, size));
  std::string pattern(text, nul ? static_cast<size_t>(nul - text) : size);
  std::string name;
  if (nul) {
    const char* rest = nul + 1;
    size_t left = size - pattern.size() - 1;
    const char* end = static_cast<const char*>(memchr(rest, 0, left));
    name.assign(rest, end ? static_cast<size_t>(end - rest) : left);
  }
  int got = matchstar(pattern.c_str(), name.c_str());
  // Texts over 511 bytes must give 0, even where the glob would match.
  if (pattern.size() > 511 || name.size() > 511) {
    if (got != 0) abort();
    return 0;
  }
  if (got != (Reference(pattern, name) ? 1 : 0)) abort();
  return 0;
}
