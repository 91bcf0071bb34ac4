#ifndef ZU_TORVU_FILE_CLEANER_ZURECORDCLEANER_H
#define ZU_TORVU_FILE_CLEANER_ZURECORDCLEANER_H

// Record cleaner: keeps recording folders within an age in days and a free-space minimum.
//
// Threads: the application adds and removes folders under m_csPathLock; passes run on the
// timer thread on a copy of the folder map. The log writer is called on the timer thread only.
// No other lock is taken while m_csPathLock is held.

#include <stdarg.h>
#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "os/ZuSync.h"
#include "os/ZuTypes.h"
#include "thread/ZuThread.h"

// Timer callback: user data and the milliseconds elapsed since the last tick (0 for the
// begin-run call).
typedef void (*CleanerTimerProc)(void* pUserData, unsigned long elapsedMs);

// Periodic timer on its own thread, polling every 10 ms on the monotonic millisecond clock
// (zuGetSafeRelativeTime, which tests may replace).
class CCFileDleTimer {
 public:
  CCFileDleTimer();
  ~CCFileDleTimer();
  // 1 when the thread started; 0 for a period below 1, a null callback or a running timer.
  int Begin(int nPeriod, CleanerTimerProc callback, void* pUserData);
  // Stops the thread (10 s, then cancelled); 1.
  int End();
  void SetRunOnce(int bRunOnce) { m_bRunOnce = bRunOnce; }
  void SetBeginRun(int bBeginRun) { m_bBeginRun = bBeginRun; }
  // Milliseconds between polls (tests only; 0 restores 10).
  void SetPollMs(unsigned int ms) { m_nPollMs = ms ? ms : 10; }

 private:
  static void TimerProcProxy(void* self);
  std::atomic<int> m_bRunOnce{0};
  std::atomic<int> m_bBeginRun{0};
  CleanerTimerProc m_TimerCallback = nullptr;
  CZUThread m_hTimerThread;
  std::atomic<int> m_bStopThread{0};
  int m_nPeriod = 0;
  void* m_pUserData = nullptr;
  std::atomic<unsigned int> m_nPollMs{10};
};

// The cleaner's log: "<folder>/<name>.log", lines "[%4d-%02d-%02d %02d:%02d:%02d] %s\n"; a
// file found at 15 MiB or more when a line is appended is deleted after that line.
class CCFileDleLogger {
 public:
  CCFileDleLogger();
  virtual ~CCFileDleLogger();
  // Format into 32,768 bytes; a text above 32,766 characters throws "Output too long!"
  // (const char*). The result of Log.
  virtual int WriteLog(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The same into "<folder>/Debug_<name>.txt".
  virtual int WriteDebugLog(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // 1 when the folder (at most 255 characters) exists or was made with its parents.
  virtual int SetLogPath(const char* path);
  // 1 when the name (at most 255 characters) was stored.
  virtual int SetCaption(const char* caption);
  // "<folder>/<name>.log" into a buffer of at least 520 bytes; 0 for a null buffer.
  virtual int GetFullLogPath(char* buffer);
  // Appends one line; 1 when the file could be opened.
  virtual int Log(const char* path, const char* text);

 protected:
  char m_szCaption[256];
  char m_szPath[256];

 private:
  int WriteV(bool debug, const char* format, va_list args);
};

// The mount a folder lives on: its device and, where the kernel tells it, the mount's id
// (a folder bind-mounted from the same device differs only there). The cleaner stays on the
// mount of the folder it was given: a folder on another mount is neither searched nor emptied.
struct ZuCleanerMount {
  bool known = false;
  dev_t dev = 0;
  bool hasId = false;
  uint64_t id = 0;
  // The mount of the open folder fd (known false when fd cannot be examined).
  static ZuCleanerMount Of(int fd);
  // Whether the open folder fd lies on this mount.
  bool Holds(int fd) const;
};

struct tagParamCleanerMonitorPath {
  std::string sMonitorPath;
  int nMaxReservedDays;
  int nMaxReservedDiskSpaceMBs;
};

class CSmartRecordCleaner {
 public:
  CSmartRecordCleaner();
  ~CSmartRecordCleaner();

  void Init(int nPeriodMS, bool bRunOnce);
  void InitLogger(CCFileDleLogger* pLogger);
  void AddPath(const char* path, int nMaxReservedDays, int nMaxReservedDiskSpaceMBs);
  void RemovePath(const char* path);
  void RemoveAllPath();
  void Start();
  void Stop();

  // Deletes the files of dir older than ten minutes, its sub-folders unless bDelOnlyFile, and
  // dir itself (when empty) with bDelRootDir. 1 when everything went, else 0. dir is opened as
  // named; everything below it is reached through folder descriptors and never through a
  // link (a link is deleted like a file, its target stays), and only on dir's own mount: a
  // folder mounted below dir (another file system or a bind mount) is left whole.
  int ZUDeleteTree(const char* dir, bool bDelRootDir, bool bDelOnlyFile);

  // Normalises a folder path in place: one trailing '/'. false (unchanged) for an empty path
  // or one that names "/".
  static bool PathNameCheck(std::string& path);
  // Whether the monitored folder other lies below the normalised folder root (and is
  // therefore left to its own settings by root's passes).
  static bool IsExcludedBy(const std::string& root, const std::string& other);
  // Whole calendar days from then's date to now's date.
  static int SRCGetZuSystemTimeDiffDay(const ZuSystemTime& now, const ZuSystemTime& then);

  // One timer tick and one pass; the current period (tests).
  void ProcSmartRemoveRecord();
  void DoMyWork();
  int CurrentPeriodMs() const { return m_nPeriodMS_cur; }
  size_t PathCount();
  CCFileDleTimer& Timer() { return m_Timer; }

 private:
  // Time key and path -> folder: the oldest first, each folder once whatever its date.
  typedef std::map<std::string, std::string> Candidates;
  static void TimerProc(void* self, unsigned long elapsedMs);
  void DoMyWork_OneDir(const tagParamCleanerMonitorPath& param,
                       const std::map<std::string, tagParamCleanerMonitorPath>& all);
  // The walk and the deletions work on descriptors opened from the monitored folder down
  // (openat without following links); path texts only name folders in the log and the
  // candidate lists.
  void Walk(int dfd, const std::string& dir, const std::set<std::string>& excluded,
            const ZuCleanerMount& mount, Candidates& cand, std::vector<std::string>& empties,
            bool* hasSub, int depth);
  void InsertPathToCandidate(int dfd, const std::string& dir, Candidates& cand,
                             std::vector<std::string>& empties);
  // dir (below or equal to the monitored folder root) reached from root one name at a time;
  // nothing is deleted when it lies on another mount than root.
  int DeleteTree(const std::string& root, const std::string& dir, bool bDelRootDir,
                 bool bDelOnlyFile, const std::set<std::string>& excluded);
  int DeleteAt(int dfd, const std::string& dir, bool bDelOnlyFile,
               const std::set<std::string>& excluded, const ZuCleanerMount& mount);
  bool IsShort(const tagParamCleanerMonitorPath& param);
  void LogLine(const char* format, const std::string& path);

  std::atomic<int> m_bInited{0};
  std::atomic<int> m_bStarted{0};
  std::atomic<int> m_bStopped{0};
  std::atomic<int> m_bWorking{0};
  unsigned long long m_nLastCheckTick = 0;
  std::atomic<int> m_nPeriodMS_cur{60000};
  std::atomic<int> m_nPeriodMS_user{60000};
  CCFileDleTimer m_Timer;
  std::atomic<CCFileDleLogger*> m_pLogger{nullptr};
  HZUMutex m_csPathLock;
  std::map<std::string, tagParamCleanerMonitorPath> m_mapMonitorPath;
};

// The process-wide cleaner behind the zuFileDel* functions, with the log writer it owns.
class CFileDelManager {
 public:
  static CFileDelManager& GetInst();
  CSmartRecordCleaner& Worker() { return m_worker; }
  void InitWorkerLoger(const char* folder, const char* name);
  ~CFileDelManager();

 private:
  CFileDelManager() = default;
  CSmartRecordCleaner m_worker;
  CCFileDleLogger* m_pLogger = nullptr;
};

#endif
