/*
 * Checks IPv4 and interface name text and edits interfaces-file text, all on strings passed in,
 * with no state kept between calls. The stanza editor cuts the text into lines that keep their
 * line breaks, then uses the word splitter to find the stanza, its end and its options, so
 * indentation and tabs do not affect matching. The result is assembled apart and handed over only
 * on success.
 */
#include "network/linux/ZuHostNetText.h"

#include <arpa/inet.h>
#include <string.h>

#include <vector>

namespace zuhostnet {

bool IsDottedIPv4(const char* szText) {
  if (szText == nullptr) return false;
  if (strnlen(szText, 16) > 15) return false;
  struct in_addr addr;
  return inet_pton(AF_INET, szText, &addr) == 1;
}

bool IsShellSafeIfName(const char* szName) {
  if (szName == nullptr) return false;
  size_t n = strnlen(szName, 16);
  if (n == 0 || n > 15 || szName[0] == '-') return false;
  size_t i = 0;
  for (; i < n && szName[i] != ':'; ++i) {
    char c = szName[i];
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '_' || c == '-';
    if (!plain) return false;
  }
  if (i == 0) return false;
  if (i == n) return true;
  // The colon is not counted: for eth0:1, n is 6 and i stops at 4, leaving 1 digit, while eth0:
  // leaves 0 and is refused.
  size_t digits = n - i - 1;
  if (digits == 0 || digits > 4) return false;
  for (++i; i < n; ++i) {
    if (szName[i] < '0' || szName[i] > '9') return false;
  }
  return true;
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The n-th blank-separated word of a line (without its line break); empty when missing.
std::string Word(const std::string& line, int n) {
  size_t i = 0;
  size_t end = line.size();
  if (end > 0 && line[end - 1] == '\n') --end;
  for (int k = 0;; ++k) {
    while (i < end && IsBlank(line[i])) ++i;
    size_t start = i;
    while (i < end && !IsBlank(line[i])) ++i;
    if (start == i) return std::string();
    if (k == n) return line.substr(start, i - start);
  }
}

// Lines that open a new stanza of an interfaces file.
bool OpensStanza(const std::string& first) {
  // A blank line yields an empty word, which matches nothing here, so blank and comment lines do
  // not end a stanza.
  return first == "iface" || first == "mapping" || first == "auto" || first == "source" ||
         first == "source-directory" || first == "no-auto-down" || first == "no-scripts" ||
         first.compare(0, 6, "allow-") == 0;
}

}  // namespace

bool EditInterfacesStanza(const std::string& file, const char* iface, const char* key,
                          const char* anchor, const char* value, std::string* out) {
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < file.size();) {
    size_t nl = file.find('\n', pos);
    size_t next = nl == std::string::npos ? file.size() : nl + 1;
    lines.push_back(file.substr(pos, next - pos));
    pos = next;
  }
  size_t begin = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (Word(lines[i], 0) == "iface" && Word(lines[i], 1) == iface && Word(lines[i], 2) == "inet") {
      begin = i;
      break;
    }
  }
  if (begin == lines.size()) return false;
  size_t end = begin + 1;
  while (end < lines.size() && !OpensStanza(Word(lines[end], 0))) ++end;

  const std::string newLine = std::string(key) + " " + value + "\n";
  std::string result;
  for (size_t i = 0; i < begin; ++i) result += lines[i];
  bool placed = false;
  size_t lastOption = begin;  // index of the last kept non-blank, non-comment line
  std::vector<std::string> kept;
  for (size_t i = begin; i < end; ++i) {
    const std::string first = Word(lines[i], 0);
    // The iface line is exempt, so kept is never empty. Testing the key before the anchor means a
    // removed line cannot serve as anchor.
    if (i > begin && first == key) continue;
    if (!placed && i > begin && first == anchor) {
      kept.push_back(newLine);
      placed = true;
    }
    kept.push_back(lines[i]);
    // Counted in kept and offset by begin, since removed lines shift positions: with begin 3 and
    // four lines kept it is 6, and at becomes 3.
    if (!first.empty() && first[0] != '#') lastOption = begin + kept.size() - 1;
  }
  if (!placed) {
    size_t at = lastOption - begin;
    std::string& last = kept[at];
    // The last line of the file may lack a line break, and the new option would otherwise be
    // joined to it.
    if (last.empty() || last[last.size() - 1] != '\n') last += '\n';
    kept.insert(kept.begin() + at + 1, newLine);
  }
  for (const std::string& line : kept) result += line;
  for (size_t i = end; i < lines.size(); ++i) result += lines[i];
  *out = result;
  return true;
}

void FirstWord(const char* text, size_t n, char* out, size_t outSize) {
  if (out == nullptr || outSize == 0) return;
  size_t i = 0;
  while (i < n && text[i] != 0 && (IsBlank(text[i]) || text[i] == '\n')) ++i;
  size_t o = 0;
  // The extra 1 reserves room for the terminator: with outSize 4, eth0 is cut to eth.
  while (i < n && text[i] != 0 && !IsBlank(text[i]) && text[i] != '\n' && o + 1 < outSize) {
    out[o++] = text[i++];
  }
  out[o] = 0;
}

}  // namespace zuhostnet
