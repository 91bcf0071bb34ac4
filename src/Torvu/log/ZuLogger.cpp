// Typed log writer and its watch thread.

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ZuInternal.h"
#include "file/ZuFile.h"
#include "file/ZuFileFinder.h"
#include "log/ZuLogFormat.h"
#include "log/ZuLoggerImpl.h"
#include "log/ZuLoggerTesting.h"
#include "os/ZuOs.h"
#include "time/ZuTime.h"

using zulog::kTypeCount;

namespace {

const char kDefaultSection[] = "zozuzove.log";
const char kJournalName[] = "DelLog.log";
const size_t kMaxDir = 511;
// At the default step of 100 ms a pass comes about every 60.1 s, so expiry, on the fifth pass,
// comes about every 300.5 s.
const int kStepsPerPass = 600;   // a pass after 601 sleeps
const int kPassesPerExpiry = 4;  // expiry on the fifth pass

// Appends a whole buffer with one write on an O_APPEND descriptor; false when the file cannot
// be opened, the write falls short (the part written is cut back off) or the close fails.
bool AppendFile(const std::string& path, const char* data, size_t len, bool makeDir,
                const std::string& dir) {
  // O_APPEND puts the write at the current end of the file, even when another descriptor has added
  // lines since the open.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // The directory can be missing at the first line of a new day, or after expiry removed an
  // emptied one. It is created and the open tried once more; other open errors are not retried.
  if (fd < 0 && errno == ENOENT && makeDir) {
    if (zuMakeSureDirExist(dir.c_str()) != ZU_ErrSuccess) return false;
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  if (fd < 0) return false;
  ssize_t n = write(fd, data, len);
  if (n > 0 && n < static_cast<ssize_t>(len)) {
    // A part of the line reached the file (a full disk): cut it back off, so the next line
    // is not glued to it. Only when nothing was appended after it.
    off_t end = lseek(fd, 0, SEEK_CUR);
    struct stat st;
    // Traced: 40 bytes of a 100-byte line land in a 1000-byte file, so end is 1040 and the cut
    // goes back to 1000. A size above 1040 means another writer appended, and cutting would lose
    // its line.
    if (end >= n && fstat(fd, &st) == 0 && st.st_size == end) (void)ftruncate(fd, end - n);
  }
  // Some file systems report a failed write only at close, so its result counts towards success.
  bool closed = close(fd) == 0;
  return n == static_cast<ssize_t>(len) && closed;
}

std::string TrimSlashes(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// Age time of a file: its creation time where the platform keeps one, else its last write.
bool FileAgeTime(const char* path, ZuSystemTime* t) {
  if (zuGetCreateTime(path, t) == ZU_ErrSuccess) return true;
  return zuGetLastWriteTime(path, t) == ZU_ErrSuccess;
}

// Takes the type from the label of the first line, not from the file name. A file that is empty,
// cannot be opened or starts with no known label counts as type 0, so expiry applies the days of
// type 0 to it.
int ReadLogType(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char head[zulog::kLabelLen];
  ssize_t n = read(fd, head, sizeof(head));
  close(fd);
  return n > 0 ? zulog::LabelType(head, static_cast<size_t>(n)) : 0;
}

// Sub-directories of dir (no dots).
std::vector<std::string> SubDirs(const std::string& dir) {
  std::vector<std::string> out;
  CZUFileFinder finder(dir.c_str());
  if (!finder.FindFile(nullptr)) return out;
  do {
    char name[256];
    finder.GetFileName(name);
    if (!finder.IsDots() && finder.IsDirectory()) out.push_back(dir + "/" + name);
  } while (finder.FindNextFile());
  return out;
}

}  // namespace

ZULogger::ZULogger() : m_szSectionName(kDefaultSection) {
  for (int t = 0; t < kTypeCount; ++t) m_nTypeSaveDay[t] = 30;
  char exeDir[512] = {0};
  if (zuGetModulePath(exeDir) == ZU_ErrSuccess)
    m_szLogPathName = std::string(exeDir) + "/log";
  else
    m_szLogPathName = "./log";
}

// The exit flag is raised before End so the loop can leave at its next check. m_Lock is taken only
// after End, since a pass in progress needs that lock to finish.
ZULogger::~ZULogger() {
  m_bExitThread = 1;
  m_WatchThread.End(10);
  CZUAutoLock guard(m_Lock);
  m_nTypeSaveDay.clear();
}

void ZULogger::SetPath(const char* dir) {
  if (!dir || strlen(dir) > kMaxDir) return;
  CZUAutoLock guard(m_Lock);
  m_szLogPathName = dir;
}

bool ZULogger::SetSection(const char* section) {
  if (!section) return false;
  const char* dot = strchr(section, '.');
  size_t head = dot ? static_cast<size_t>(dot - section) : strlen(section);
  if (head > zulog::kMaxSection) return false;
  std::string name(section);
  // The ".log" may stand anywhere: "app" becomes "app.log", "app.log.old" stays as it is.
  // TypedName relies on finding it. The limit of 63 bytes includes the extension, so a name given
  // without one has room for 59.
  if (name.find(".log") == std::string::npos) name += ".log";
  if (name.size() > zulog::kMaxSection) return false;
  CZUAutoLock guard(m_Lock);
  m_szSectionName = name;
  return true;
}

// The days apply to one type, while the size limit is shared by all types and the latest call
// wins. The first call also starts the watch thread; before it nothing rotates or expires unless a
// pass is run by hand.
void ZULogger::SetWatchInfo(int nLogSize, int nLogDays, int nType) {
  CZUAutoLock guard(m_Lock);
  m_nTypeSaveDay[nType] = nLogDays;
  m_nLogSize = nLogSize;
  m_nLogok = 1;
  // A failed Begin leaves the flag at 0, so the next call tries to start the thread again.
  if (!m_bIsRunThread) {
    m_nWatchContrl = 0;
    if (m_WatchThread.Begin(&ZULogger::WatchThread, this)) m_bIsRunThread = 1;
  }
}

void ZULogger::SetWorkMode(int bDebug) {
  CZUAutoLock guard(m_Lock);
  m_bDebug = bDebug;
}

void ZULogger::SetFilter(int level, int ms) {
  CZUAutoLock guard(m_Lock);
  m_nFLevel = level;
  m_nMs = ms;
}

void ZULogger::SetCompressMode(int c) {
  CZUAutoLock guard(m_Lock);
  m_bCompress = c;
}

void ZULogger::SetPathType(EnumPathType t) {
  CZUAutoLock guard(m_Lock);
  m_LogPathType = t;
}

// One lock covers the three copies, so a query cannot pair an old directory with a new scheme.
void ZULogger::Snapshot(std::string* dir, std::string* section, EnumPathType* type) {
  CZUAutoLock guard(m_Lock);
  *dir = m_szLogPathName;
  *section = m_szSectionName;
  *type = m_LogPathType;
}

// Reads the section without locking: AddLog and RotateIn call it with m_Lock held.
std::string ZULogger::TypedName(int nType) const {
  // The section always holds ".log": cut there, inside the section only.
  std::string base = m_szSectionName.substr(0, m_szSectionName.find(".log"));
  return base + zulog::kSuffixes[nType] + ".log";
}

// Month and day are not padded: 5 March 2024 gives "/20243/5". Writing and rotation both build the
// path here, so they agree on the directory.
std::string ZULogger::DayDir(const std::string& dir, const ZuSystemTime& now) {
  char tail[64];
  snprintf(tail, sizeof(tail), "/%d%d/%d", now.wYear, now.wMonth, now.wDay);
  return TrimSlashes(dir) + tail;
}

// Needs m_Lock held. Level 0 filters nothing, level 1 drops a repeat of the last written text and
// type, and other levels drop whatever comes inside the time window.
bool ZULogger::IsFiltered(const char* text, int nType, unsigned int now) const {
  if (m_nFLevel == 0 || !m_bHasPre) return false;
  // Unsigned subtraction stays right across the wrap: from 4294967290 to 5 gives 11.
  unsigned int elapsed = now - m_dwPreTickCount;  // the clock wraps at 32 bits
  // The window includes its end: with m_nMs at 500, an elapsed 500 is still filtered and 501 is
  // not. A negative setting acts as 0.
  if (elapsed > static_cast<unsigned int>(m_nMs < 0 ? 0 : m_nMs)) return false;
  if (m_nFLevel == 1) return nType == m_nPreType && m_szPreLogText == text;
  return true;
}

bool ZULogger::AddLog(const char* lpszText, int nType, int bDebug) {
  // The type indexes kLabels and kSuffixes below, so it must be in range before either is used.
  if (!lpszText || nType < 0 || nType >= kTypeCount) return false;
  // Scanning stops at 512 bytes, enough to know that the text is too long. A double-byte character
  // on bytes 511 and 512 is dropped whole, leaving 510 bytes.
  size_t textLen = zulog::GbkPrefix(lpszText, strnlen(lpszText, zulog::kMaxText + 1),
                                    zulog::kMaxText);
  std::string text(lpszText, textLen);

  // The line is formatted before the lock; filter, path and write stay in one section.
  ZuSystemTime now;
  zuGetLocalTime(&now);
  // A line break or other control byte of the text is escaped, and the line marked so: one
  // entry, one line. A text without one is written as it is, as writers always wrote it.
  const bool escape = zulog::TextNeedsEscapes(text.data(), text.size());
  const std::string stored = escape ? zulog::EscapeText(text.data(), text.size()) : text;
  const char mark[2] = {escape ? zulog::kEscapedMark : '\0', '\0'};
  // Sized like kReadBuf, 2118 bytes, so a query reads back a written line in one piece. The
  // longest line needs about 36 bytes of head, 2044 of escaped text and the newline.
  char line[zulog::kLabelLen + 64 + zulog::kEscapedText + 2];
  int head = snprintf(line, sizeof(line), "%s:[%4d-%02d-%02d %02d:%02d:%02d:%03d%s] ",
                      zulog::kLabels[nType], now.wYear, now.wMonth, now.wDay, now.wHour,
                      now.wMinute, now.wSecond, now.wMilliseconds, mark);
  size_t len = static_cast<size_t>(head);
  memcpy(line + len, stored.data(), stored.size());
  len += stored.size();
  line[len++] = '\n';

  // Held from the filter check to the update of the last-line fields: otherwise two threads could
  // both pass the filter with the same text, or a rotation could rename the file between the open
  // and the write.
  CZUAutoLock guard(m_Lock);
  if (bDebug && !m_bDebug) return false;
  unsigned int tick = 0;
  zuGetRelativeTime(&tick);
  if (IsFiltered(text.c_str(), nType, tick)) return false;
  // The day directory comes from the same time as the line's stamp, so a line formatted just
  // before midnight lands in the day it shows.
  std::string dir = m_LogPathType == Enum_PathType_Day ? DayDir(m_szLogPathName, now)
                                                       : m_szLogPathName;
  std::string path = dir + "/" + TypedName(nType);
  // Leaving before the last-line fields change means a line that failed to reach the file does not
  // cause its own retry to be filtered.
  if (!AppendFile(path, line, len, true, dir)) return false;

  // Only written lines move the window. With level 1 and 500 ms, the same text sent every 100 ms
  // is written at 0 and next at 600. The unescaped text is kept, as IsFiltered compares it with
  // unescaped input.
  m_szPreLogText = text;
  m_dwPreTickCount = tick;
  m_nPreType = nType;
  m_bHasPre = true;
  return true;
}

// ---- Watch thread ----

void ZULogger::WatchThread(void* self) {
  ZULogger* me = static_cast<ZULogger*>(self);
  int count = 0;
  // Both stop conditions are checked after each short sleep, so a stop waits for one step and not
  // for a whole pass.
  while (!me->m_bExitThread && !me->m_WatchThread.IsStop()) {
    zuSleep(me->m_stepMs);
    if (++count > kStepsPerPass) {
      me->WatchPass();
      count = 0;
    }
  }
}

void ZULogger::RotateIn(const std::string& dir) {
  // Caller holds m_Lock.
  static const int kOrder[kTypeCount] = {1, 2, 3, 4, 0};
  // A size limit below 1 turns rotation off.
  if (m_nLogSize < 1) return;
  // The limit is in units of 1024 bytes. The product is taken in 64 bits because an int would
  // overflow from 2097152 units on.
  const long long limit = static_cast<long long>(m_nLogSize) * 1024;
  for (int t : kOrder) {
    std::string path = dir + "/" + TypedName(t);
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (static_cast<long long>(st.st_size) < limit) continue;
    ZuSystemTime now;
    zuGetLocalTime(&now);
    char stamp[64];
    snprintf(stamp, sizeof(stamp), "%04d%02d%02d%02d%02d%02d%03d.log", now.wYear, now.wMonth,
             now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    // The live name loses its ".log" and gains the stamp: "run.log" becomes
    // "run20240305102030123.log". The next AddLog creates a new live file, and queries read the
    // stamp as the latest time the rotated file can hold.
    std::string rotated = path.substr(0, path.rfind('.')) + stamp;
    // Never over an earlier rotated file of the same millisecond; a failure or a taken name
    // is retried at the next pass.
    if (access(rotated.c_str(), F_OK) == 0) continue;
    rename(path.c_str(), rotated.c_str());
  }
}

void ZULogger::Journal(const std::string& journalDir, const std::string& pathIn) {
  ZuSystemTime now;
  zuGetLocalTime(&now);
  // A file name may hold a newline: escaped, the path stays on its own line.
  const std::string path = zu::internal::EscapeControlBytes(pathIn);
  std::string line(64 + path.size(), '\0');
  int n = snprintf(&line[0], line.size(), "[%hd-%02hd-%02hd %02hd:%02hd:%02hd] %s:%s\n",
                   now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                   zulog::kDelJournalText, path.c_str());
  if (n <= 0) return;
  // snprintf returns the length without the terminator, so the resize drops the unused tail; for a
  // truncated line it drops just the terminator.
  line.resize(static_cast<size_t>(n) < line.size() ? static_cast<size_t>(n) : line.size() - 1);
  AppendFile(journalDir + "/" + kJournalName, line.data(), line.size(), false, journalDir);
}

void ZULogger::ExpireIn(const std::string& dir, const std::string& journalDir,
                        const std::string& section, const std::map<int, int>& days) {
  // Names are collected first and the finder is gone before the first unlink, so the directory
  // does not change while it is being walked.
  std::vector<std::string> names;
  {
    CZUFileFinder finder(dir.c_str());
    if (finder.FindFile("*.log")) {
      while (finder.FindNextFile()) {  // the first call stays on the first match
        char name[256];
        finder.GetFileName(name);
        if (finder.IsDots() || finder.IsDirectory()) continue;
        if (section == name) continue;
        names.push_back(name);
      }
    }
  }
  ZuSystemTime now;
  zuGetLocalTime(&now);
  for (const std::string& name : names) {
    std::string path = dir + "/" + name;
    ZuSystemTime t;
    // A file whose age cannot be read is kept.
    if (!FileAgeTime(path.c_str(), &t)) continue;
    auto it = days.find(ReadLogType(path.c_str()));
    if (it == days.end()) continue;
    // With 30 days set, a span of 29 days keeps the file and 30 days deletes it.
    if (zuGetTimeSpanTotalDays(zuGetSystemTimeSpan(&now, &t)) < it->second) continue;
    if (unlink(path.c_str()) == 0) Journal(journalDir, path);
  }
}

// Settings are copied under one lock and the scan runs without it, so writers are not held up
// while directories are read and files deleted.
void ZULogger::Expire() {
  std::string dir, section;
  std::map<int, int> days;
  EnumPathType scheme;
  {
    CZUAutoLock guard(m_Lock);
    dir = m_szLogPathName;
    section = m_szSectionName;
    days = m_nTypeSaveDay;
    scheme = m_LogPathType;
  }
  if (scheme != Enum_PathType_Day) {
    ExpireIn(dir, dir, section, days);
    return;
  }
  std::string root = TrimSlashes(dir);
  for (const std::string& month : SubDirs(root)) {
    for (const std::string& day : SubDirs(month)) {
      // The journal goes to the root: a DelLog.log inside the day directory would keep it from
      // becoming empty, and the rmdir below could not succeed.
      ExpireIn(day, root, section, days);
      rmdir(day.c_str());  // only succeeds when the day directory was left empty
    }
  }
}

void ZULogger::WatchPass() {
  bool expire = false;
  {
    CZUAutoLock guard(m_Lock);
    if (m_LogPathType == Enum_PathType_Day) {
      ZuSystemTime now;
      zuGetLocalTime(&now);
      RotateIn(DayDir(m_szLogPathName, now));
    } else {
      RotateIn(m_szLogPathName);
    }
    // The counter moves only once SetWatchInfo has enabled expiry. It passes 1 to 4, and at 5 it
    // returns to 0 and asks for expiry.
    if (m_nLogok && ++m_nWatchContrl > kPassesPerExpiry) {
      m_nWatchContrl = 0;
      expire = true;
    }
  }
  // Runs after the block has released m_Lock, which Expire takes itself.
  if (expire) Expire();
}

// ---- Plain functions ----

namespace {
// Gives null for a null handle, which the wrappers below turn into no action or false.
ZULogger* L(void* h) { return h ? &static_cast<ZULoggerData*>(h)->logger : nullptr; }
}  // namespace

void* zuLoggerCreate(void) { return new ZULoggerData; }

// Deleting a null handle does nothing. For a live one the logger's destructor ends the watch
// thread, and results still waiting are dropped.
void zuLoggerDestory(void* handle) { delete static_cast<ZULoggerData*>(handle); }

void zuLoggerSetPath(void* handle, const char* lpszLogPathName) {
  if (ZULogger* l = L(handle)) l->SetPath(lpszLogPathName);
}

bool zuLoggerSetSection(void* handle, const char* lpszSectionName) {
  ZULogger* l = L(handle);
  return l && l->SetSection(lpszSectionName);
}

void zuLoggerSetWatchInfo(void* handle, int nLogSize, int nLogDays, int nType) {
  if (ZULogger* l = L(handle)) l->SetWatchInfo(nLogSize, nLogDays, nType);
}

void zuLoggerSetWorkMode(void* handle, int bDebug) {
  if (ZULogger* l = L(handle)) l->SetWorkMode(bDebug);
}

void zuLoggerSetFilter(void* handle, int nFLevel, int nMS) {
  if (ZULogger* l = L(handle)) l->SetFilter(nFLevel, nMS);
}

void zuLoggerSetCompressMode(void* handle, int nCompress) {
  if (ZULogger* l = L(handle)) l->SetCompressMode(nCompress);
}

void zuLoggerSetPathType(void* handle, EnumPathType umPathType) {
  if (ZULogger* l = L(handle)) l->SetPathType(umPathType);
}

bool zuLoggerAddLog(void* handle, const char* lpszText, int nType, int bDebug) {
  ZULogger* l = L(handle);
  return l && l->AddLog(lpszText, nType, bDebug);
}

void zuLoggerSetTestStep(void* handle, unsigned int stepMs) {
  if (ZULogger* l = L(handle)) l->SetStepMs(stepMs);
}

void zuLoggerRunWatchPass(void* handle) {
  // Shares the expiry counter with the watch thread, so passes from both count towards the fifth.
  if (ZULogger* l = L(handle)) l->WatchPass();
}
