// Record cleaner: search for the oldest leaf folders, deletion by age and free space.

#include "file/cleaner/ZuRecordCleaner.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file/ZuFile.h"
#include "os/ZuSeams.h"
#include "time/ZuTime.h"
#include "time/ZuTimeFields.h"
#include "ZuInternal.h"

namespace {

const size_t kCandidates = 10;       // oldest leaves emptied per folder and pass
const int kFilesPerDir = 10;         // a directory's scan stops at its 11th file
const long kEmptyFolderAgeS = 86400;  // empty folders go after a day
const long kFreshLeafS = 2;          // leaves written this close to now are skipped
const int kShortPeriodMs = 10000;    // period while a disk is short of space
const int kFileAgeMinutes = 9;       // files must be older than this many whole minutes
const int kMaxDepth = 64;            // guard against pathological nesting

std::string NoTrailingSlash(const std::string& p) {
  std::string s = p;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool FolderTime(const std::string& dir, ZuSystemTime* t) {
  return zuGetLastWriteTime(NoTrailingSlash(dir).c_str(), t) == ZU_ErrSuccess;
}

std::string TimeKey(const ZuSystemTime& t) {
  char key[64];
  snprintf(key, sizeof(key), "%04d%02d%02d%02d%02d%02d%03d", t.wYear, t.wMonth, t.wDay, t.wHour,
           t.wMinute, t.wSecond, t.wMilliseconds);
  return key;
}

// Seconds from t to now (negative when t lies ahead).
double SecondsSince(const ZuSystemTime& now, const ZuSystemTime& t) {
  return zuGetSystemTimeSpan(&now, &t) * 86400.0;
}

bool IsDirectory(const char* path) {
  DIR* d = opendir(path);
  if (!d) return false;
  closedir(d);
  return true;
}

// Folders are walked and emptied relative to descriptors, from the monitored folder down: a
// name is opened in the folder already held and never as a link, so a folder swapped for a
// link between listing and deleting leads nowhere outside.
const int kOpenSubFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The sub-folder `name` of the open folder dfd; -1 when it is not a folder (or a link).
int OpenSub(int dfd, const char* name) { return openat(dfd, name, kOpenSubFlags); }

// The folder named by the '/'-separated names of rel below the open folder base.
int OpenRelative(int base, const std::string& rel) {
  zu::internal::UniqueFd cur(fcntl(base, F_DUPFD_CLOEXEC, 0));
  size_t pos = 0;
  while (cur.Valid() && pos < rel.size()) {
    size_t end = rel.find('/', pos);
    if (end == std::string::npos) end = rel.size();
    if (end > pos) cur.Reset(OpenSub(cur.Get(), rel.substr(pos, end - pos).c_str()));
    pos = end + 1;
  }
  return cur.Release();
}

// A listing of the open folder dfd (which stays open and owned by the caller).
zu::internal::UniqueDir ListAt(int dfd) {
  int copy = fcntl(dfd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return nullptr;
  DIR* d = fdopendir(copy);
  if (!d) {
    close(copy);
    return nullptr;
  }
  rewinddir(d);
  return zu::internal::UniqueDir(d);
}

bool IsDots(const char* n) { return strcmp(n, ".") == 0 || strcmp(n, "..") == 0; }

bool IsEmptyAt(int dfd) {
  zu::internal::UniqueDir d = ListAt(dfd);
  if (!d) return false;
  while (dirent* e = readdir(d.get()))
    if (!IsDots(e->d_name)) return false;
  return true;
}

bool FolderTimeAt(int dfd, ZuSystemTime* t) {
  struct stat st;
  if (fstat(dfd, &st) != 0) return false;
  return zu::internal::LocalSystemTime(st.st_mtime, 0, t);
}

// Whether `name` in dfd is a folder itself (links are not folders).
bool IsSubFolder(int dfd, const char* name) {
  struct stat st;
  return fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// The id of the mount holding the open file fd, from the kernel's description of the open
// file; false when it cannot be read.
bool MountIdFromFdInfo(int fd, uint64_t* id) {
  std::string path = zuRootPath(("/proc/self/fdinfo/" + std::to_string(fd)).c_str());
  zu::internal::UniqueFile f(fopen(path.c_str(), "re"));
  if (!f) return false;
  char line[256];
  while (fgets(line, sizeof(line), f.get())) {
    unsigned long long v = 0;
    if (sscanf(line, "mnt_id: %llu", &v) == 1) {
      *id = v;
      return true;
    }
  }
  return false;
}

}  // namespace

#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x00001000U
#endif

ZuCleanerMount ZuCleanerMount::Of(int fd) {
  ZuCleanerMount m;
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return m;
  m.known = true;
  m.dev = st.st_dev;
  struct statx sx;
  memset(&sx, 0, sizeof(sx));
  if (statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID)) {
    m.hasId = true;
    m.id = sx.stx_mnt_id;
  } else {
    m.hasId = MountIdFromFdInfo(fd, &m.id);  // kernels before 5.8
  }
  return m;
}

bool ZuCleanerMount::Holds(int fd) const {
  if (!known) return false;
  ZuCleanerMount other = Of(fd);
  if (!other.known || other.dev != dev) return false;
  return !hasId || !other.hasId || other.id == id;
}

// ---- Path rules ----

bool CSmartRecordCleaner::PathNameCheck(std::string& path) {
  if (path.size() < 2) return false;
  std::string s = path;
  while (!s.empty() && s.back() == '/') s.pop_back();
  if (s.empty()) return false;  // only slashes: the root
  path = s + "/";
  return true;
}

bool CSmartRecordCleaner::IsExcludedBy(const std::string& root, const std::string& otherIn) {
  std::string other = otherIn;
  if (!PathNameCheck(other)) return false;
  return other.size() > root.size() && other.compare(0, root.size(), root) == 0;
}

int CSmartRecordCleaner::SRCGetZuSystemTimeDiffDay(const ZuSystemTime& now,
                                                   const ZuSystemTime& then) {
  static const int kCum[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  auto dayNumber = [&](const ZuSystemTime& t) {
    long y = t.wYear ? t.wYear - 1 : 0;
    long days = y * 365 + y / 4 - y / 100 + y / 400;
    int m = t.wMonth >= 1 && t.wMonth <= 12 ? t.wMonth : 1;
    days += kCum[m - 1] + (m > 2 && leap(t.wYear) ? 1 : 0);
    return days + t.wDay;
  };
  return static_cast<int>(dayNumber(now) - dayNumber(then));
}

// ---- Set-up ----

CSmartRecordCleaner::CSmartRecordCleaner() : m_csPathLock(zuCreateMutex()) {}

CSmartRecordCleaner::~CSmartRecordCleaner() {
  Stop();
  zuDestroyMutex(m_csPathLock);
}

void CSmartRecordCleaner::Init(int nPeriodMS, bool bRunOnce) {
  if (m_bInited.exchange(1)) return;
  m_nPeriodMS_cur = nPeriodMS;
  m_nPeriodMS_user = nPeriodMS;
  m_nLastCheckTick = 0;
  m_Timer.SetBeginRun(1);
  m_Timer.SetRunOnce(bRunOnce ? 1 : 0);
}

void CSmartRecordCleaner::InitLogger(CCFileDleLogger* pLogger) {
  CCFileDleLogger* none = nullptr;
  m_pLogger.compare_exchange_strong(none, pLogger);
}

void CSmartRecordCleaner::AddPath(const char* path, int days, int mb) {
  if (!path || !IsDirectory(path)) return;
  std::string key = path;
  if (!PathNameCheck(key)) return;
  CZUAutoMutex hold(m_csPathLock);
  m_mapMonitorPath.erase(key);
  m_mapMonitorPath[key] = tagParamCleanerMonitorPath{key, days, mb};
}

void CSmartRecordCleaner::RemovePath(const char* path) {
  if (!path) return;
  std::string key = path;
  if (!PathNameCheck(key)) return;
  CZUAutoMutex hold(m_csPathLock);
  m_mapMonitorPath.erase(key);
}

void CSmartRecordCleaner::RemoveAllPath() {
  CZUAutoMutex hold(m_csPathLock);
  m_mapMonitorPath.clear();
}

size_t CSmartRecordCleaner::PathCount() {
  CZUAutoMutex hold(m_csPathLock);
  return m_mapMonitorPath.size();
}

void CSmartRecordCleaner::Start() {
  if (m_bStarted) return;
  m_bStopped = 0;
  m_bStarted = 1;
  m_bWorking = 0;  // a pass cancelled by an earlier Stop left it set
  zuGetSafeRelativeTime(&m_nLastCheckTick);
  m_Timer.Begin(1000, &CSmartRecordCleaner::TimerProc, this);
}

void CSmartRecordCleaner::Stop() {
  m_bStopped = 1;
  m_bStarted = 0;
  m_Timer.End();
}

// ---- Passes ----

void CSmartRecordCleaner::TimerProc(void* self, unsigned long) {
  static_cast<CSmartRecordCleaner*>(self)->ProcSmartRemoveRecord();
}

void CSmartRecordCleaner::ProcSmartRemoveRecord() {
  unsigned long long now = 0;
  zuGetSafeRelativeTime(&now);
  unsigned long long elapsed = now >= m_nLastCheckTick ? now - m_nLastCheckTick
                                                       : m_nLastCheckTick - now;
  if (static_cast<long long>(m_nPeriodMS_cur) > static_cast<long long>(elapsed)) return;
  m_nLastCheckTick = now;
  if (m_bWorking.exchange(1)) return;
  DoMyWork();
  m_bWorking = 0;
}

bool CSmartRecordCleaner::IsShort(const tagParamCleanerMonitorPath& param) {
  // The folder's own file system; a failed query never counts as short.
  int freeMb = 0;
  if (zuGetDiskFreeSpace(param.sMonitorPath.c_str(), &freeMb) != ZU_ErrSuccess) return false;
  return param.nMaxReservedDiskSpaceMBs > freeMb;
}

void CSmartRecordCleaner::DoMyWork() {
  printf("SmartFileDelete is running...\n");
  fflush(stdout);
  std::map<std::string, tagParamCleanerMonitorPath> paths;
  {
    CZUAutoMutex hold(m_csPathLock);
    paths = m_mapMonitorPath;
  }
  if (paths.empty()) return;
  bool anyShort = false;
  for (const auto& kv : paths) {
    if (m_bStopped) return;
    if (kv.second.sMonitorPath.empty()) continue;
    DoMyWork_OneDir(kv.second, paths);
    if (IsShort(kv.second)) anyShort = true;
  }
  if (anyShort) {
    if (m_nPeriodMS_cur > kShortPeriodMs) m_nPeriodMS_cur = kShortPeriodMs;
  } else {
    m_nPeriodMS_cur = m_nPeriodMS_user.load();
  }
}

void CSmartRecordCleaner::LogLine(const char* format, const std::string& path) {
  CCFileDleLogger* logger = m_pLogger;
  // A name may hold any byte but '/' and NUL: its control bytes are escaped, one line per name.
  if (logger) logger->WriteLog(format, zu::internal::EscapeControlBytes(path).c_str());
}

void CSmartRecordCleaner::DoMyWork_OneDir(
    const tagParamCleanerMonitorPath& param,
    const std::map<std::string, tagParamCleanerMonitorPath>& all) {
  const std::string& root = param.sMonitorPath;
  bool shortOfSpace = IsShort(param);

  std::set<std::string> excluded;  // other monitored folders below this one
  for (const auto& kv : all) {
    std::string other = kv.first;
    if (IsExcludedBy(root, other) && PathNameCheck(other)) excluded.insert(other);
  }

  Candidates cand;
  std::vector<std::string> empties;
  bool hasSub = false;
  {
    zu::internal::UniqueFd rootFd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (rootFd.Valid())
      Walk(rootFd.Get(), root, excluded, ZuCleanerMount::Of(rootFd.Get()), cand, empties,
           &hasSub, 0);
  }
  for (auto it = empties.begin(); it != empties.end();)
    it = *it == root ? empties.erase(it) : it + 1;
  bool rootWasCandidate = false;
  for (auto it = cand.begin(); it != cand.end(); ++it)
    if (it->second == root) {
      cand.erase(it);
      rootWasCandidate = true;
      break;
    }
  if (!rootWasCandidate && cand.size() > kCandidates) cand.erase(std::prev(cand.end()));

  for (const std::string& e : empties) {
    if (m_bStopped) return;
    int ok = DeleteTree(root, e, true, false, excluded);
    LogLine(ok ? "删除空子文件夹 %s 成功." : "删除空子文件夹 %s 失败!", e);
  }
  ZuSystemTime now;
  zuGetLocalTime(&now);
  for (const auto& kv : cand) {
    if (m_bStopped) return;
    ZuSystemTime t;
    if (!FolderTime(kv.second, &t)) continue;
    if (SRCGetZuSystemTimeDiffDay(now, t) <= param.nMaxReservedDays) continue;
    // Files only: sub-folders of a folder taken for a leaf were never examined.
    int ok = DeleteTree(root, kv.second, false, true, excluded);
    LogLine(ok ? "删除过期子文件夹 %s 成功." : "删除过期子文件夹 %s 失败!", kv.second);
  }
  if (shortOfSpace && !hasSub && !m_bStopped) {
    int ok = DeleteTree(root, root, false, true, excluded);
    LogLine(ok ? "清理根目录文件 %s 成功." : "清理根目录文件 %s 失败!", root);
  }
  if (shortOfSpace) {
    for (const auto& kv : cand) {
      if (m_bStopped) return;
      int ok = DeleteTree(root, kv.second, false, true, excluded);
      LogLine(ok ? "磁盘空间不足，删除最老的子文件夹 %s 成功." : "磁盘空间不足，删除最老的子文件夹 %s 失败!",
              kv.second);
    }
  }
}

void CSmartRecordCleaner::Walk(int dfd, const std::string& dir,
                               const std::set<std::string>& excluded,
                               const ZuCleanerMount& mount, Candidates& cand,
                               std::vector<std::string>& empties, bool* hasSub, int depth) {
  if (depth > kMaxDepth || m_bStopped) return;
  bool sawSub = false;
  int files = 0;
  if (zu::internal::UniqueDir d = ListAt(dfd)) {
    while (dirent* e = readdir(d.get())) {
      const char* name = e->d_name;
      if (IsDots(name)) continue;
      if (!IsSubFolder(dfd, name)) {
        if (++files > kFilesPerDir) break;
        continue;
      }
      std::string sub = dir + name + "/";
      zu::internal::UniqueFd sfd;
      if (!excluded.count(sub)) {  // another monitored folder: never touched here
        sfd.Reset(OpenSub(dfd, name));
        // Another file system or a bind mount is not ours, nor a sub-folder of ours: a folder
        // whose only sub-folders lie there is a leaf of this mount.
        if (sfd.Valid() && !mount.Holds(sfd.Get())) continue;
      }
      sawSub = true;
      if (!sfd.Valid()) continue;  // excluded, or replaced by something else since the listing
      if (IsEmptyAt(sfd.Get())) {
        ZuSystemTime now, t;
        zuGetLocalTime(&now);
        if (FolderTimeAt(sfd.Get(), &t) && SecondsSince(now, t) >= kEmptyFolderAgeS)
          empties.push_back(sub);
      } else {
        Walk(sfd.Get(), sub, excluded, mount, cand, empties, nullptr, depth + 1);
      }
    }
  }
  if (hasSub) *hasSub = sawSub;
  if (!sawSub) InsertPathToCandidate(dfd, dir, cand, empties);
}

void CSmartRecordCleaner::InsertPathToCandidate(int dfd, const std::string& dir, Candidates& cand,
                                                std::vector<std::string>& empties) {
  ZuSystemTime now, t;
  zuGetLocalTime(&now);
  if (!FolderTimeAt(dfd, &t)) return;
  if (IsEmptyAt(dfd)) {
    if (SecondsSince(now, t) >= kEmptyFolderAgeS) empties.push_back(dir);
    return;
  }
  double age = SecondsSince(now, t);
  if (age <= kFreshLeafS && age >= -kFreshLeafS) return;
  // Ordered by date, then by path: folders of the same date each hold a place of their own.
  std::string key = TimeKey(t) + dir;
  const size_t limit = kCandidates + 1;
  if (cand.size() < limit) {
    cand[key] = dir;
  } else if (key < std::prev(cand.end())->first) {
    cand.erase(std::prev(cand.end()));
    cand[key] = dir;
  }
  while (cand.size() > limit) cand.erase(std::prev(cand.end()));
}

// ---- Deletion ----

int CSmartRecordCleaner::ZUDeleteTree(const char* dirIn, bool bDelRootDir, bool bDelOnlyFile) {
  if (!dirIn) return 0;
  std::string dir = dirIn;
  if (!PathNameCheck(dir)) return 0;
  // The folder named is the caller's: it is opened as named, everything below it never
  // through a link.
  zu::internal::UniqueFd dfd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dfd.Valid()) return errno == ENOENT ? 1 : 0;  // gone already: nothing to delete
  int result =
      DeleteAt(dfd.Get(), dir, bDelOnlyFile, std::set<std::string>(), ZuCleanerMount::Of(dfd.Get()));
  dfd.Reset();
  if (bDelRootDir && !m_bStopped) zuDeleteDir(NoTrailingSlash(dir).c_str(), 0);
  return result;
}

int CSmartRecordCleaner::DeleteTree(const std::string& root, const std::string& dir,
                                    bool bDelRootDir, bool bDelOnlyFile,
                                    const std::set<std::string>& excluded) {
  // dir lies below (or is) the normalised monitored folder root: it is reached from root one
  // name at a time.
  if (dir.compare(0, root.size(), root) != 0) return 0;
  zu::internal::UniqueFd rootFd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!rootFd.Valid()) return errno == ENOENT ? 1 : 0;  // a folder gone is nothing to delete
  std::string rel = NoTrailingSlash(dir.substr(root.size()));
  const ZuCleanerMount mount = ZuCleanerMount::Of(rootFd.Get());
  if (rel.empty() || rel == "/") return DeleteAt(rootFd.Get(), dir, bDelOnlyFile, excluded, mount);
  size_t slash = rel.rfind('/');
  std::string leaf = slash == std::string::npos ? rel : rel.substr(slash + 1);
  zu::internal::UniqueFd parent(
      OpenRelative(rootFd.Get(), slash == std::string::npos ? std::string() : rel.substr(0, slash)));
  if (!parent.Valid()) return errno == ENOENT ? 1 : 0;
  zu::internal::UniqueFd dfd(OpenSub(parent.Get(), leaf.c_str()));
  if (!dfd.Valid()) return errno == ENOENT ? 1 : 0;
  if (!mount.Holds(dfd.Get())) return 0;  // mounted there since the search: not ours
  int result = DeleteAt(dfd.Get(), dir, bDelOnlyFile, excluded, mount);
  dfd.Reset();
  if (bDelRootDir && !m_bStopped) unlinkat(parent.Get(), leaf.c_str(), AT_REMOVEDIR);
  return result;
}

int CSmartRecordCleaner::DeleteAt(int dfd, const std::string& dir, bool bDelOnlyFile,
                                  const std::set<std::string>& excluded,
                                  const ZuCleanerMount& mount) {
  int result = 1;
  std::vector<std::string> subs, files;
  if (zu::internal::UniqueDir d = ListAt(dfd)) {
    while (dirent* e = readdir(d.get())) {
      if (IsDots(e->d_name)) continue;
      (IsSubFolder(dfd, e->d_name) ? subs : files).push_back(e->d_name);
    }
  }
  if (!bDelOnlyFile) {
    for (const std::string& s : subs) {
      if (m_bStopped) return 0;
      if (excluded.count(dir + s + "/")) {
        result = 0;
        continue;
      }
      zu::internal::UniqueFd sfd(OpenSub(dfd, s.c_str()));
      if (!sfd.Valid() || !mount.Holds(sfd.Get())) {  // another mount is left whole
        result = 0;
        continue;
      }
      if (!DeleteAt(sfd.Get(), dir + s + "/", false, excluded, mount)) result = 0;
      sfd.Reset();
      if (m_bStopped) return 0;
      unlinkat(dfd, s.c_str(), AT_REMOVEDIR);  // a folder that stays does not fail the step
    }
  }
  ZuSystemTime now;
  zuGetLocalTime(&now);
  for (const std::string& name : files) {
    if (m_bStopped) return 0;
    const std::string f = dir + name;
    struct stat st;
    ZuSystemTime t;
    bool old = fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
               !zu::internal::LocalSystemTime(st.st_mtime, 0, &t) ||
               zuGetTimeSpanTotalMinutes(zuGetSystemTimeSpan(&now, &t)) > kFileAgeMinutes;
    if (!old) {
      result = 0;
      LogLine("DeleteTree :文件%s 创建不足10分钟，不可删除", f);
    } else if (unlinkat(dfd, name.c_str(), 0) == 0) {
      LogLine("DeleteTree 删除文件 %s 成功.", f);
    } else {
      result = 0;
      LogLine("DeleteTree 删除文件 %s 失败!", f);
    }
  }
  return result;
}
