// Recursive directory watcher on inotify and epoll.

#include "file/monitor/ZuRecordPathMonitor.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <typeinfo>
#include <vector>

#include "ZuInternal.h"
#include "file/monitor/ZuInotifyWalk.h"

namespace {

const unsigned int kMask = IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE |
                           IN_UNMOUNT;
static_assert(kMask == 0x23C2, "watch mask");
// Modes of RecurrentPath. Each places watches; this one stays silent about the files it finds,
// while the other two report them as new and kScanCreated also notes them in m_hashCreateHash.
const int kScanReport = 0;
const int kScanMovedIn = 128;
const int kScanCreated = 256;
const size_t kReadSize = 8192;
const int kWaitMs = 100;

std::string Join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Keys of the watch maps end in a slash, so an event's name can be appended as it is and a prefix
// test on "/r/a/" does not catch "/r/ab/".
std::string WithSlash(const std::string& dir) {
  return !dir.empty() && dir.back() == '/' ? dir : dir + "/";
}

std::string StripSlashes(const std::string& p) {
  std::string s = p;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// A path as it goes into a printed line: control bytes escaped, so one path is one line.
std::string Printable(const std::string& path) { return zu::internal::EscapeControlBytes(path); }

// The monitor whose thread this is.
thread_local const CRecordPathMonitor* t_running = nullptr;

}  // namespace

// The client interface's type information lives in the library.
const std::type_info& g_recordProcessorType = typeid(IRecordProcessor);

IRecordPathMonitor::~IRecordPathMonitor() = default;

CVtLock::CVtLock() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&m_mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

CVtLock::~CVtLock() { pthread_mutex_destroy(&m_mutex); }

CRecordPathMonitor::CRecordPathMonitor(IRecordProcessor* processor)
    : m_nWatchFd(inotify_init1(IN_CLOEXEC)), m_uMask(kMask), m_pRecordPrecessor(processor) {
  if (m_nWatchFd < 0) printf("Failed to initialize inotify.\n");
}

CRecordPathMonitor::~CRecordPathMonitor() {
  Stop();
  if (m_nWatchFd >= 0) close(m_nWatchFd);
}

// Refused while a monitor thread is unfinished, since that thread reads m_sMonPath without a lock.
// One that ended by itself is joined first and does not count.
bool CRecordPathMonitor::MonitorRecordPath(const char* path) {
  if (!path) return false;
  std::lock_guard<std::mutex> guard(m_threadLock);
  JoinThreads(true);
  if (m_bMonCreated) return false;
  m_sMonPath = StripSlashes(path);
  return true;
}

// With finishedOnly a thread that still runs is left alone and its flag stays set; otherwise the
// call waits. A thread skips itself, as a join on itself could not end.
void CRecordPathMonitor::JoinThreads(bool finishedOnly) {
  // Caller holds m_threadLock.
  pthread_t self = pthread_self();
  if (m_bMonCreated && !pthread_equal(m_tidMon, self)) {
    if (finishedOnly ? pthread_tryjoin_np(m_tidMon, nullptr) == 0
                     : pthread_join(m_tidMon, nullptr) == 0)
      m_bMonCreated = false;
  }
  if (m_bProcCreated && !pthread_equal(m_tidProc, self)) {
    if (finishedOnly ? pthread_tryjoin_np(m_tidProc, nullptr) == 0
                     : pthread_join(m_tidProc, nullptr) == 0)
      m_bProcCreated = false;
  }
}

void CRecordPathMonitor::Start() {
  std::lock_guard<std::mutex> guard(m_threadLock);
  JoinThreads(true);
  if (m_bMonCreated || m_bProcCreated) {
    printf("monitor thread is running!\n");
    return;
  }
  {
    std::lock_guard<CVtLock> list(m_vtlProcessList);
    m_lPorcessList.clear();
  }
  // True means run on. It is set before the threads exist, or their loops could see false and end
  // at once.
  m_bExit = true;
  int err = pthread_create(&m_tidMon, nullptr, &CRecordPathMonitor::MonitorMain, this);
  if (err == 0) {
    m_bMonCreated = true;
    err = pthread_create(&m_tidProc, nullptr, &CRecordPathMonitor::ProcessMain, this);
    if (err == 0) m_bProcCreated = true;
  }
  // pthread_create returns its error instead of setting errno, which perror reads. If only the
  // second thread failed, the cleared flag ends the first one and the join waits for it.
  if (err != 0) {
    errno = err;
    perror("Start Thread");
    m_bExit = false;
    JoinThreads(false);
  }
}

// The notify cuts short the processing thread's wait; the monitor thread sees the flag once its
// wait of at most 100 ms is over. A call from the callback must not reach m_threadLock: another
// thread in Stop may hold it while waiting to join this one.
void CRecordPathMonitor::Stop() {
  m_bExit = false;
  m_listChanged.notify_all();
  // From the client's callback: the processing thread ends after it and is joined later.
  if (t_running == this) return;
  std::lock_guard<std::mutex> guard(m_threadLock);
  JoinThreads(false);
}

void* CRecordPathMonitor::MonitorMain(void* self) {
  t_running = static_cast<CRecordPathMonitor*>(self);
  static_cast<CRecordPathMonitor*>(self)->Monitoring();
  return nullptr;
}

void* CRecordPathMonitor::ProcessMain(void* self) {
  t_running = static_cast<CRecordPathMonitor*>(self);
  static_cast<CRecordPathMonitor*>(self)->ProcessFile();
  return nullptr;
}

bool CRecordPathMonitor::AddMonitiorPath(const std::string& path) {
  int wd = inotify_add_watch(m_nWatchFd, path.c_str(), m_uMask);
  if (wd < 0) {
    printf("Can't add watch for %s\n", Printable(path).c_str());
    return false;
  }
  std::string key = WithSlash(path);
  if (m_mapPathWd.count(key)) return true;
  m_mapPathWd[key] = wd;
  m_mapWdPath[wd] = key;
  return true;
}

// True for a real folder, even one that cannot be watched or opened; false for a file, a link or a
// missing path. Links are not followed, so one to a parent cannot make the walk circle.
bool CRecordPathMonitor::RecurrentPath(const std::string& path, int mode) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // The watch comes before the listing: a file made in between is then seen twice at worst, where
  // the other order could miss it.
  AddMonitiorPath(path);
  std::vector<std::string> names;
  {
    zu::internal::UniqueDir d(opendir(path.c_str()));
    if (!d) return true;
    while (dirent* e = readdir(d.get())) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
  }
  for (const std::string& name : names) {
    std::string full = Join(path, name);
    if (RecurrentPath(full, mode)) continue;
    if (mode == kScanMovedIn) {
      Report(full, RECORD_STATUS_NEW);
    } else if (mode == kScanCreated) {
      if (m_hashCreateHash.insert(full).second) Report(full, RECORD_STATUS_NEW);
    }
  }
  return true;
}

// Drops one folder only. A folder must be empty to be deleted, so its subfolders had their own
// events. The kernel may have dropped the watch already; the map entries still have to go.
void CRecordPathMonitor::DelMapPath(const std::string& path) {
  auto it = m_mapPathWd.find(WithSlash(path));
  if (it == m_mapPathWd.end()) return;
  inotify_rm_watch(m_nWatchFd, it->second);
  m_mapWdPath.erase(it->second);
  m_mapPathWd.erase(it);
}

// Drops the folder and what lies below it: "/r/a" takes "/r/a/" and "/r/a/b/" and leaves "/r/ab/".
// A watch follows a moved folder to its new place, so it has to be removed explicitly.
int CRecordPathMonitor::DelMapPathByMove(const std::string& path) {
  std::string prefix = WithSlash(StripSlashes(path));
  int n = 0;
  for (auto it = m_mapPathWd.begin(); it != m_mapPathWd.end();) {
    if (it->first.compare(0, prefix.size(), prefix) == 0) {
      inotify_rm_watch(m_nWatchFd, it->second);
      m_mapWdPath.erase(it->second);
      it = m_mapPathWd.erase(it);
      ++n;
    } else {
      ++it;
    }
  }
  return n;
}

void CRecordPathMonitor::Report(const std::string& path, int status) {
  {
    std::lock_guard<CVtLock> guard(m_vtlProcessList);
    m_lPorcessList.push_back(ProcessItem{status, path});
  }
  m_listChanged.notify_one();
}

void CRecordPathMonitor::Monitoring() {
  m_bIsWatching = true;
  const std::string root = m_sMonPath;
  printf("create monitor thread,the monitor path is %s \n", Printable(root).c_str());
  if (!RecurrentPath(root, kScanReport)) {
    printf("path:%s doesn't exist!\n", Printable(root).c_str());
    m_bIsWatching = false;
    return;
  }
  printf("add path OK start to monitoring:%s \npath count is %d\n", Printable(root).c_str(),
         static_cast<int>(m_mapPathWd.size()));
  zu::internal::UniqueFd epoll(epoll_create(10));
  const int ep = epoll.Get();
  epoll_event reg = {};
  reg.events = EPOLLIN;
  reg.data.fd = m_nWatchFd;
  if (ep >= 0) epoll_ctl(ep, EPOLL_CTL_ADD, m_nWatchFd, &reg);
  std::vector<char> buf(kReadSize);
  while (m_bExit) {
    if (access(root.c_str(), F_OK) != 0) {
      printf("%s doesn't exist anymore! monitoring exit!\n", Printable(root).c_str());
      break;  // the processing thread runs on until Stop
    }
    epoll_event ev;
    int n = ep >= 0 ? epoll_wait(ep, &ev, 1, kWaitMs) : (usleep(kWaitMs * 1000), 0);
    if (n <= 0) {
      // After a quiet 100 ms the creates that a scan overlapped have been read. Notes kept longer
      // would swallow a later, real create of the same path.
      m_hashCreateHash.clear();
      continue;
    }
    ssize_t got = read(m_nWatchFd, buf.data(), buf.size());
    if (got <= 0) continue;
    zumon::WalkInotifyBuffer(buf.data(), static_cast<size_t>(got), [&](const zumon::InotifyEvent& e) {
      auto it = m_mapWdPath.find(e.wd);
      if (it == m_mapWdPath.end()) return;  // also the queue overflow (wd -1)
      std::string path = it->second + e.name;
      if (e.mask & IN_CREATE) {
        // Only a folder needs the scan (a link to one is a file, as lstat sees it).
        if (!(e.mask & IN_ISDIR) || !RecurrentPath(path, kScanCreated)) {
          // Say a new folder d holds f: the scan reports d/f and notes it, then the event for d/f
          // finds the note, erases it and stays silent. Without a note the file is reported here.
          if (m_hashCreateHash.erase(path) == 0) Report(path, RECORD_STATUS_NEW);
        }
      } else if (e.mask & IN_DELETE) {
        if (e.mask & IN_ISDIR) {
          DelMapPath(path);
        } else {
          // A file found by the scan may have no create event of its own; its note, if left, would
          // hide the file's return after this delete.
          m_hashCreateHash.erase(path);
          Report(path, RECORD_STATUS_REMOVED);
        }
      } else if (e.mask & IN_MOVED_TO) {
        // Files inside a moved-in folder raise no events of their own, so the scan reports them.
        if (!(e.mask & IN_ISDIR) || !RecurrentPath(path, kScanMovedIn)) Report(path, RECORD_STATUS_NEW);
      } else if (e.mask & IN_MOVED_FROM) {
        if (e.mask & IN_ISDIR) {
          // Only the watches go; files that left with the folder are not reported.
          DelMapPathByMove(path);
        } else {
          m_hashCreateHash.erase(path);
          Report(path, RECORD_STATUS_REMOVED);
        }
      } else if (e.mask & IN_MODIFY) {
        Report(path, RECORD_STATUS_MODIFIED);
      } else if (e.mask & IN_UNMOUNT) {
        DelMapPathByMove(path);
      }
    });
  }
  epoll.Reset();
  // Leaves the maps empty for the next Start, which uses the same descriptor.
  DelMapPathByMove(root);
  printf("stop to monitoring %s\n", Printable(root).c_str());
  fflush(stdout);
  m_bIsWatching = false;
}

void CRecordPathMonitor::ProcessFile() {
  m_bIsProcessing = true;
  printf("start to process!\n");
  while (m_bExit) {
    ProcessItem item;
    {
      // The lock covers the queue and not the client call, so a slow client does not hold up the
      // monitor thread. Reports still queued when the flag clears are not delivered; the next
      // Start discards them.
      std::unique_lock<CVtLock> guard(m_vtlProcessList);
      if (m_lPorcessList.empty()) {
        // Up to 100 ms, woken early by a report.
        m_listChanged.wait_for(guard, std::chrono::milliseconds(kWaitMs));
        continue;
      }
      item = std::move(m_lPorcessList.front());
      m_lPorcessList.pop_front();
    }
    if (m_pRecordPrecessor) m_pRecordPrecessor->ProcessRecordFile(item.filename.c_str(), item.status);
  }
  printf("exit process!\n");
  fflush(stdout);
  m_bIsProcessing = false;
}

IRecordPathMonitor* zuCreatePathMonitor(IRecordProcessor* pProcessor) {
  return new CRecordPathMonitor(pProcessor);
}

// Destroying a monitor also stops its threads; null does nothing.
void zuDestroyPathMonitor(IRecordPathMonitor* pMonitor) { delete pMonitor; }
