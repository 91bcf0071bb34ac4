// Typed log queries: reading the files of a directory back into the handle's result list.

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "ZuInternal.h"
#include "file/ZuFileFinder.h"
#include "log/ZuLogFormat.h"
#include "log/ZuLoggerImpl.h"
#include "time/ZuTime.h"

namespace {

// Results of the inner queries.
const int kRead = 1;     // something was read
const int kInvalid = 2;  // invalid request
const int kNothing = 3;  // nothing was read
// Answer does not treat this as an error: the caller gets the number of results already waiting.
const int kPassed = 0;   // window not valid, or file passed over

struct Window {
  ZuSystemTime begin;
  ZuSystemTime end;
};

// The begin must be strictly earlier, so a window with equal ends is rejected.
bool ValidWindow(const Window& w) {
  return zuIsTimeValid(w.begin) && zuIsTimeValid(w.end) &&
         zuSystemTimeCompare(&w.begin, &w.end) == -1;
}

// A null or empty section gives an empty string, which MatchFiles takes as no name filter;
// "app.log" gives "app".
std::string CutAtDot(const char* s) {
  if (!s) return std::string();
  const char* dot = strchr(s, '.');
  return dot ? std::string(s, static_cast<size_t>(dot - s)) : std::string(s);
}

// "*.log" files of dir (no directories) whose name contains part (when not empty).
std::vector<std::string> MatchFiles(const std::string& dir, const std::string& part) {
  std::vector<std::string> names;
  CZUFileFinder finder(dir.c_str());
  if (!finder.FindFile("*.log")) return names;
  while (finder.FindNextFile()) {  // the first call stays on the first match
    char name[256];
    finder.GetFileName(name);
    if (finder.IsDots() || finder.IsDirectory()) continue;
    // The part may stand anywhere in the name, so "app" finds the typed and rotated files of that
    // section, and also "myapp.log".
    if (!part.empty() && !strstr(name, part.c_str())) continue;
    names.push_back(name);
  }
  return names;
}

// One line from fp into buf (as fgets with the reading buffer); its length, or -1 at the end.
long ReadLine(FILE* fp, char* buf) {
  // A line longer than the buffer comes back in pieces, and the caller parses each piece as a line
  // of its own.
  if (!fgets(buf, static_cast<int>(zulog::kReadBuf), fp)) return -1;
  return static_cast<long>(strlen(buf));
}

int ReadLogFile(std::deque<LogItem>& items, const std::string& dir, const std::string& name,
                const std::string& section, int nType, const Window* w) {
  std::string path = dir + "/" + name;
  char itemSection[64];
  // Without a requested section the item carries the one from the file name. Otherwise it carries
  // the requested one, even if the file matched on only part of its name.
  zulog::CopyGbk(itemSection, sizeof(itemSection),
                 section.empty() ? zulog::GetSectionFromFileName(name.c_str()).c_str()
                                 : section.c_str());
  zu::internal::UniqueFile file(fopen(path.c_str(), "re"));
  // A file that cannot be opened, for example one expired since the listing, adds no items but
  // still counts as read, so the query answers with a count and not -2.
  if (!file) return kRead;
  FILE* fp = file.get();
  char buf[zulog::kReadBuf];
  ZuSystemTime stamp;
  // For a rotated file the first line and the stamp bound the times inside. With a window of 10:00
  // to 11:00, a first line at 11:30 or a stamp of 09:45 passes the file over without reading the
  // rest.
  if (w && zulog::GetTimeFromFileName(name.c_str(), &stamp)) {
    long n = ReadLine(fp, buf);
    ZuSystemTime first;
    if (n > 0 && zulog::ParseLineTime(buf, static_cast<size_t>(n), &first) &&
        (zuSystemTimeCompare(&first, &w->end) == 1 ||
         zuSystemTimeCompare(&stamp, &w->begin) == -1)) {
      return kPassed;
    }
    // The first line was consumed by the check and must be read again as a possible result.
    rewind(fp);
  }
  long n;
  while ((n = ReadLine(fp, buf)) >= 0) {
    // Length 0 means that the line starts with a NUL byte, not that the file has ended, which is
    // -1.
    if (n == 0) continue;
    LogItem item;
    // ParseLine expects a zeroed item.
    memset(&item, 0, sizeof(item));
    zulog::ParseLine(buf, static_cast<size_t>(n), &item);
    if (nType != -1 && item.nType != nType) continue;
    // Both ends belong to the window: a line at exactly begin or end is kept.
    if (w && (zuSystemTimeCompare(&item.stLogTime, &w->begin) == -1 ||
              zuSystemTimeCompare(&item.stLogTime, &w->end) == 1))
      continue;
    // The limit counts results left from earlier queries too: with 29990 waiting, this query can
    // add 10.
    if (items.size() >= zulog::kMaxResults) break;
    memcpy(item.szSection, itemSection, sizeof(itemSection));
    items.push_back(item);
  }
  return kRead;  // also when the list is full: what was read waits in it
}

int QueryDir(std::deque<LogItem>& items, const char* dir, const char* sectionName, int nType,
             const Window* w) {
  if (nType < -1 || nType >= zulog::kTypeCount || !dir) return kInvalid;
  std::string section = CutAtDot(sectionName);
  std::vector<std::string> names = MatchFiles(dir, section);
  // The order decides the order of results: for one file base, rotated files come by stamp and the
  // live file last.
  std::sort(names.begin(), names.end(), zulog::FileNameBefore);
  // Stays at kNothing when no file matched or every match was passed over by its time bounds.
  int result = kNothing;
  for (const std::string& name : names)
    if (ReadLogFile(items, dir, name, section, nType, w) != kPassed) result = kRead;
  return result;
}

std::vector<std::string> SubDirs(const std::string& dir) {
  std::vector<std::string> out;
  CZUFileFinder finder(dir.c_str());
  if (!finder.FindFile(nullptr)) return out;
  do {
    char name[256];
    finder.GetFileName(name);
    if (!finder.IsDots() && finder.IsDirectory()) out.push_back(dir + "/" + name);
  } while (finder.FindNextFile());
  std::sort(out.begin(), out.end());
  return out;
}

int QueryOwn(ZULoggerData* d, int nType, const Window* w) {
  if (w && !ValidWindow(*w)) return kPassed;
  std::string dir, section;
  EnumPathType scheme;
  // The logger's lock is held only for this copy, so lines can be written while the files are
  // read.
  d->logger.Snapshot(&dir, &section, &scheme);
  if (scheme != Enum_PathType_Day) return QueryDir(d->items, dir.c_str(), section.c_str(), nType, w);
  // Checked here because the loop below keeps only kRead: a kInvalid from QueryDir would be lost
  // and reported as nothing read.
  if (nType < -1 || nType >= zulog::kTypeCount) return kInvalid;
  int result = kNothing;
  for (const std::string& month : SubDirs(dir))
    for (const std::string& day : SubDirs(month))
      if (QueryDir(d->items, day.c_str(), section.c_str(), nType, w) == kRead) result = kRead;
  return result;
}

// The count covers the whole list: 5 results still waiting and 3 new ones give 8.
int Answer(ZULoggerData* d, int inner) {
  if (inner == kInvalid) return -1;
  if (inner == kNothing) return -2;
  return static_cast<int>(d->items.size());
}

ZULoggerData* D(void* h) { return static_cast<ZULoggerData*>(h); }

}  // namespace

int zuLoggerQueryByType(void* handle, int nType) {
  if (!handle) return -1;
  return Answer(D(handle), QueryOwn(D(handle), nType, nullptr));
}

int zuLoggerQueryByTime(void* handle, int nType, ZuSystemTime stBegin, ZuSystemTime stEnd) {
  if (!handle) return -1;
  Window w = {stBegin, stEnd};
  return Answer(D(handle), QueryOwn(D(handle), nType, &w));
}

int zuLoggerQueryBySection(void* handle, const char* lpszLogPathName,
                           const char* lpszSectionName, int nType) {
  if (!handle) return -1;
  return Answer(D(handle), QueryDir(D(handle)->items, lpszLogPathName, lpszSectionName, nType,
                                    nullptr));
}

int zuLoggerQuery(void* handle, const char* lpszLogPathName, const char* lpszSectionName,
                  int nType, ZuSystemTime stBegin, ZuSystemTime stEnd) {
  if (!handle) return -1;
  // Type and directory are checked before the window, so a bad request gives -1 even when its
  // window is invalid too.
  if (nType < -1 || nType >= zulog::kTypeCount || !lpszLogPathName) return -1;
  Window w = {stBegin, stEnd};
  if (!ValidWindow(w)) return Answer(D(handle), kPassed);
  return Answer(D(handle), QueryDir(D(handle)->items, lpszLogPathName, lpszSectionName, nType, &w));
}

// Returns how many results remain after this one: three waiting items give 2, 1 and 0. An empty
// list also gives 0 and leaves the item untouched.
int zuLoggerFetchLog(void* handle, LogItem* item) {
  if (!handle || !item) return -1;
  std::deque<LogItem>& items = D(handle)->items;
  if (items.empty()) return 0;
  *item = items.front();
  items.pop_front();
  return static_cast<int>(items.size());
}

int zuLoggerQuerySections(void* handle, const char* lpszLogPathName) {
  if (!handle) return -1;
  std::deque<std::string>& sections = D(handle)->sections;
  // A null directory adds nothing and just reports how many sections are waiting.
  if (lpszLogPathName) {
    for (const std::string& name : MatchFiles(lpszLogPathName, std::string())) {
      std::string base = zulog::GetSectionFromFileName(name.c_str());
      // Rotated files lose their stamp, so they share a name with their live file and are listed
      // once. Names still waiting from an earlier call are not added again.
      if (std::find(sections.begin(), sections.end(), base) == sections.end())
        sections.push_back(base);
    }
  }
  return static_cast<int>(sections.size());
}

int zuLoggerFetchSection(void* handle, char* section) {
  if (!handle || !section) return -1;
  std::deque<std::string>& sections = D(handle)->sections;
  if (sections.empty()) return 0;
  // The caller's buffer must hold 64 bytes; a longer name is cut between GBK characters.
  zulog::CopyGbk(section, 64, sections.front().c_str());
  sections.pop_front();
  return static_cast<int>(sections.size());
}
