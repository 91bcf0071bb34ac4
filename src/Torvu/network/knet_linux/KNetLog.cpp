/*
 * Writes the transport's log, reads keys from a sectioned text file and dumps sent data to files.
 * mylog takes its path from the options once and keeps one file open behind a lock. IsSaveData
 * asks the config reader whether dumping is on, while SaveSendData writes one file per call and
 * does not check that switch itself.
 */
#include "network/knet_linux/KNetLog.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <mutex>
#include <string>

#include "ZuInternal.h"
#include "network/knet_linux/KNetDeps.h"

namespace {

std::once_flag g_logOnce;
std::mutex g_logLock;
// Written only inside call_once, which is why mylog may read it without g_logLock.
std::string g_logPath;
FILE* g_logFile = nullptr;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\0' || c == '\n' || c == '\r'; }

// Lines are read in pieces of at most 149 bytes, as the file format always had it.
const int kLinePiece = 150;

// "[ name ]" -> 1 when the line is a section line naming szSection.
bool SectionLineIs(const char* p, const char* szSection, bool* pIsSection) {
  *pIsSection = false;
  while (IsBlank(*p)) ++p;
  if (*p != '[') return false;
  ++p;
  while (IsBlank(*p)) ++p;
  const char* end = strchr(p, ']');
  // The closing bracket must lie in the same piece of the line, otherwise it is no section line.
  if (end == nullptr) return false;
  *pIsSection = true;
  const char* e = end;
  while (e > p && IsBlank(e[-1])) --e;
  // Length without the blanks inside the brackets: "[ Config1 ]" gives 7, and the match is exact
  // and case-sensitive.
  size_t n = static_cast<size_t>(e - p);
  return strlen(szSection) == n && memcmp(p, szSection, n) == 0;
}

}  // namespace

void mylog(const char* szText) {
  if (szText == nullptr) return;
  std::call_once(g_logOnce, [] { g_logPath = zuknet::LogOptionPath(); });
  // An empty path switches logging off for the life of the process.
  if (g_logPath.empty()) return;
  // Covers the opening as well as the write, so two threads can neither open the file twice nor
  // mix their lines.
  std::lock_guard<std::mutex> guard(g_logLock);
  if (g_logFile == nullptr) {
    g_logFile = fopen(g_logPath.c_str(), "a");
    if (g_logFile == nullptr) return;  // tried again on the next line
  }
  ZuSystemTime t;
  zuknet::LocalTime(&t);
  fprintf(g_logFile, "[%d-%d-%d %02d:%02d:%02d] %s\n", t.wYear, t.wMonth, t.wDay, t.wHour,
          t.wMinute, t.wSecond, szText);
  // Hands each line to the system at once, so it survives a crash of the process.
  fflush(g_logFile);
}

// Returns 0 when the key is found, 2 for a null name or a file that cannot be opened, 3 when the
// section is missing and 4 when the key is missing from it.
int GetConfigStringValue(const char* pInFileName, const char* pInSectionName,
                         const char* pInKeyName, char* pOutKeyValue, size_t nOutSize) {
  if (pInFileName == nullptr || pInSectionName == nullptr || pInKeyName == nullptr) return 2;
  zu::internal::UniqueFile file(fopen(pInFileName, "r"));
  if (!file) return 2;
  FILE* fp = file.get();
  char line[kLinePiece];
  bool found = false;
  while (fgets(line, sizeof(line), fp)) {
    bool isSection = false;
    if (SectionLineIs(line, pInSectionName, &isSection)) {
      found = true;
      break;
    }
  }
  if (!found) return 3;
  size_t keyLen = strlen(pInKeyName);
  while (fgets(line, sizeof(line), fp)) {
    const char* p = line;
    while (IsBlank(*p)) ++p;
    if (IsLineEnd(*p) || *p == '#' || (p[0] == '/' && p[1] == '/')) continue;
    // The next section line ends the search, so only the first section of that name counts.
    if (*p == '[' && strchr(p, ']') != nullptr) break;
    const char* eq = strchr(p, '=');
    if (eq == nullptr || eq == p) continue;
    const char* ke = eq;
    while (ke > p && IsBlank(ke[-1])) --ke;
    // Comparing the length first keeps "Key" from matching "Key2".
    if (static_cast<size_t>(ke - p) != keyLen || memcmp(p, pInKeyName, keyLen) != 0) continue;
    const char* v = eq + 1;
    while (IsBlank(*v)) ++v;
    // The value runs to the line end or to "//", so "a//b" reads as "a"; blanks at its end stay in
    // it.
    const char* ve = v;
    while (!IsLineEnd(*ve) && !(ve[0] == '/' && ve[1] == '/')) ++ve;
    if (pOutKeyValue != nullptr && nOutSize > 0) {
      size_t n = static_cast<size_t>(ve - v);
      // A value that is too long is cut to leave room for the terminator, and the call still
      // returns 0.
      if (n > nOutSize - 1) n = nOutSize - 1;
      memcpy(pOutKeyValue, v, n);
      pOutKeyValue[n] = '\0';
    }
    return 0;
  }
  return 4;
}

int GetConfigIntValue(const char* pInFileName, const char* pInSectionName, const char* pInKeyName,
                      int* pOutKeyValue) {
  // Room for 15 characters of the value; the rest is cut off before the conversion.
  char value[16];
  int r = GetConfigStringValue(pInFileName, pInSectionName, pInKeyName, value, sizeof(value));
  if (r != 0) return r;
  const char* p = value;
  while (IsBlank(*p)) ++p;
  long v;
  // "0x1F" gives 31. strtol stops at the first character that is no digit, and text without digits
  // gives 0 with a return of 0.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
    v = strtol(p + 2, nullptr, 16);
  else
    v = strtol(p, nullptr, 10);
  if (pOutKeyValue) *pOutKeyValue = static_cast<int>(v);
  return 0;
}

namespace zuknet {

int IsSaveData() {
  int v = 0;
  // The file is read anew on each call, from the current directory, so an edit takes effect
  // without a restart; a missing file or key means off.
  if (GetConfigIntValue("./KNetconfig", "Config1", "IsSaveSendData", &v) != 0) return 0;
  return v == 1 ? 1 : 0;
}

int SaveSendData(unsigned int s, const char* pData, unsigned long nLen) {
  ZuSystemTime t;
  LocalTime(&t);
  char name[128];
  snprintf(name, sizeof(name), "%d%d%d-%d:%d:%d:%d-socket=%u", t.wYear, t.wMonth, t.wDay, t.wHour,
           t.wMinute, t.wSecond, t.wMilliseconds, s);
  struct stat st;
  if (stat("DataLog", &st) != 0) {
    // EEXIST counts as success because another thread may create the directory between the stat
    // and the mkdir.
    if (mkdir("DataLog", 0777) != 0 && errno != EEXIST) {
      printf("create file failed!!!\n");
      return 0;
    }
  }
  std::string path = std::string("./DataLog/") + name;
  FILE* fp = fopen(path.c_str(), "wb");
  if (fp == nullptr) {
    printf("open file failed!!!\n");
    return 0;
  }
  // With length 0 pData is not touched, and the empty file counts as a success.
  size_t written = nLen > 0 ? fwrite(pData, 1, nLen, fp) : 0;
  fclose(fp);
  return written == nLen ? 1 : 0;
}

}  // namespace zuknet
