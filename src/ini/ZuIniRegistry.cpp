/*
 * Keeps named sections of key=value attributes in memory and moves them to and from an INI text
 * file. Reading loads the whole file and hands it to parse, which merges it into the sections
 * already held; writing builds the complete text first and then replaces the file in one step.
 * Section names and keys are trimmed and lower-cased on reading, so lookups depend on the same
 * normal form. The valid_ functions describe what survives a write followed by a read, and an
 * attribute's state decides whether text() writes it.
 */
#include "ini/ZuIniRegistry.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "ZuInternal.h"
#include "ZuSafeFile.h"

namespace INI {

void make_lowercase(std::string& name) {
  for (char& c : name) {
    // isupper takes an unsigned char value, and a negative char would be undefined behaviour.
    // Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61).
    unsigned char b = static_cast<unsigned char>(c);
    if (isupper(b)) c = static_cast<char>(b | 0x20);
  }
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// The bytes of [begin, end) without the blanks and tabs around them.
std::string Trimmed(const char* begin, const char* end) {
  while (begin < end && IsBlank(*begin)) ++begin;
  while (end > begin && IsBlank(end[-1])) --end;
  return std::string(begin, end);
}

}  // namespace

void normalize_name(std::string& name) {
  name = Trimmed(name.data(), name.data() + name.size());
  make_lowercase(name);
}

// A section line's name runs from its first '[' to its last ']': any other byte, ']' and '['
// included ("[cam[1]]"), reads back.
bool valid_section_name(const std::string& name) { return !HasLineBreak(name); }

// parse splits at the first '=', so a key may not hold one. Nor may it start with '[': key "[a"
// with value "b]" would be written as "[a=b]" and read back as a section line.
bool valid_key(const std::string& key) {
  return !HasLineBreak(key) && key.find('=') == std::string::npos &&
         (key.empty() || key[0] != '[');
}

// parse skips the blanks after '=', so a leading blank would be lost on reading. Trailing blanks
// are kept and therefore allowed.
bool valid_value(const std::string& value) {
  return !HasLineBreak(value) && (value.empty() || !IsBlank(value[0]));
}

// ---------------------------------------------------------------- attribute

attribute::attribute() : m_state(kCreated) {}
attribute::attribute(const attribute& other) : m_value(other.m_value), m_state(other.m_state) {}
attribute::~attribute() {}

attribute& attribute::operator=(const attribute& other) {
  m_value = other.m_value;
  m_state = other.m_state;
  return *this;
}

// Needs no valid_value check: a decimal number holds neither blanks nor line breaks.
attribute& attribute::operator=(int value) {
  m_value = std::to_string(value);
  m_state = kSet;
  return *this;
}

// An invalid value never replaces a good one: an attribute already set keeps its value and state.
// A refused attribute becomes kSet again with the next valid assignment.
attribute& attribute::operator=(const std::string& value) {
  if (valid_value(value)) {
    m_value = value;
    m_state = kSet;
  } else if (m_state == kCreated) {
    m_state = kRefused;  // never written: the file stays as it was
  }
  return *this;
}

attribute& attribute::operator=(const char* value) {
  return *this = std::string(value ? value : "");
}

// ---------------------------------------------------------------- section

section::section() {}
section::section(const section& other) : m_keys(other.m_keys) {}
section::~section() {}

section& section::operator=(const section& other) {
  m_keys = other.m_keys;
  return *this;
}

void section::clear() { m_keys.clear(); }

// Merges: keys found in both take the other section's attribute, and keys found only here stay.
void section::copy(const section& other) {
  if (&other == this) return;
  for (const auto& kv : other.m_keys) m_keys[kv.first] = kv.second;
}

// ---------------------------------------------------------------- registry

registry::registry(const std::string& fileName, bool bReadNow, bool bWriteOnDestroy)
    : m_bWriteOnDestroy(bWriteOnDestroy), m_fileName(fileName) {
  m_debug << "*** Entering registry::registry(const std::string, bool, bool ***";
  if (bReadNow) file_read();
}

registry::~registry() {
  m_debug << "*** Entering registry::~registry() ***";
  // Must come before the sections are cleared, since the text to save is built from them.
  if (m_bWriteOnDestroy) file_write();
  m_sections.clear();
}

void registry::clear() { m_sections.clear(); }

namespace {

// A section line (its leading blanks already skipped): '[' first, ']' last (trailing blanks,
// tabs and "\r" allowed). The name is normalized.
bool SectionName(const char* p, size_t n, std::string* name) {
  if (n == 0 || p[0] != '[') return false;
  size_t end = n;
  while (end > 1 && (p[end - 1] == ' ' || p[end - 1] == '\t' || p[end - 1] == '\r')) --end;
  // The shortest section line is "[]", which gives the empty name; a lone "[" ends here with end
  // at 1.
  if (end < 2 || p[end - 1] != ']') return false;
  name->assign(p + 1, end - 2);
  normalize_name(*name);
  return true;
}

bool ReadWholeFile(const std::string& fileName, std::string* out) {
  zu::internal::UniqueFile fp(fopen(fileName.c_str(), "rb"));
  if (!fp) return false;
  char buf[16384];
  size_t n;
  out->clear();
  while ((n = fread(buf, 1, sizeof(buf), fp.get())) > 0) out->append(buf, n);
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
  return !ferror(fp.get());
}

}  // namespace

// Adds to what the registry holds. A section that appears twice is merged, and the last value of a
// repeated key wins.
void registry::parse(const std::string& text) {
  section* current = nullptr;  // keys before any section line go to the empty-named one
  std::string name;
  size_t pos = 0;
  const size_t len = text.size();
  while (pos < len) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = len;
    const char* line = text.data() + pos;
    const char* const lineEnd = text.data() + eol;
    pos = eol + 1;
    while (line < lineEnd && IsBlank(*line)) ++line;
    if (SectionName(line, static_cast<size_t>(lineEnd - line), &name)) {
      current = &m_sections[name];
      continue;
    }
    // Only the first '=' separates, so "a=b=c" gives key "a" and value "b=c". A line without one
    // is ignored.
    const char* eq = static_cast<const char*>(memchr(line, '=', static_cast<size_t>(lineEnd - line)));
    if (!eq) continue;
    std::string key(line, eq);
    normalize_name(key);
    const char* value = eq + 1;
    while (value < lineEnd && IsBlank(*value)) ++value;
    if (!current) current = &m_sections[std::string()];
    attribute& a = current->m_keys[std::move(key)];
    a.m_value.assign(value, lineEnd);
    a.m_state = attribute::kSet;
  }
}

// With a=1 in the unnamed section followed by section s holding b=2, the result is "a=1", an empty
// line, "[s]" and "b=2".
std::string registry::text() const {
  std::string out;
  bool first = true;
  for (const auto& sec : m_sections) {
    if (sec.first.empty() && sec.second.size() != 0) {
      // Keys of the unnamed section come first, without a header (an empty unnamed
      // section is written as "[]").
    } else {
      if (!first) out += '\n';
      out += '[';
      out += sec.first;
      out += "]\n";
    }
    first = false;
    for (const auto& kv : sec.second) {
      if (kv.second.m_state == attribute::kRefused) continue;
      out += kv.first;
      out += '=';
      out += kv.second.str();
      out += '\n';
    }
  }
  return out;
}

bool registry::file_read(const std::string& fileName) {
  if (fileName.empty()) return false;
  std::string content;
  // The file goes into a local string first, so a failed read leaves the sections as they were.
  if (!ReadWholeFile(fileName, &content)) return false;
  parse(content);
  return true;
}

bool registry::file_write(const std::string& fileName) const {
  if (fileName.empty()) return false;
  // The file replaced whole (through a symbolic link: the file it names); the save removes the
  // temporaries of killed saves first.
  const std::string contents = text();
  return zu::internal::ReplaceFileContents(fileName, contents.data(), contents.size());
}

}  // namespace INI
