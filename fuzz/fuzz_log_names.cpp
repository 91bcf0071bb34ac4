// Typed log names and lines: the stamp and section parsers, the file order (irreflexive and
// asymmetric) and the line reader.
// Input: two names separated by a NUL byte; the whole input is also read as one line.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "log/ZuLogFormat.h"
#include "time/ZuTime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string all(reinterpret_cast<const char*>(data), size);
  size_t nul = all.find('\0');
  std::string a = all.substr(0, nul);
  std::string b = nul == std::string::npos ? std::string() : all.substr(nul + 1);
  b = b.substr(0, b.find('\0'));
  ZuSystemTime t;
  if (zulog::GetTimeFromFileName(a.c_str(), &t) && !zuIsTimeValid(t)) abort();
  std::string section = zulog::GetSectionFromFileName(a.c_str());
  if (section.size() > a.size()) abort();
  if (zulog::FileNameBefore(a, a)) abort();
  if (zulog::FileNameBefore(a, b) && zulog::FileNameBefore(b, a)) abort();
  LogItem item;
  memset(&item, 0, sizeof(item));
  zulog::ParseLine(all.data(), all.size(), &item);
  if (strnlen(item.szLog, sizeof(item.szLog)) == sizeof(item.szLog)) abort();
  if (item.nType < 0 || item.nType > 4) abort();
  char cut[64];
  zulog::CopyGbk(cut, sizeof(cut), a.c_str());
  return 0;
}
