#ifndef ZU_TORVU_FILE_MONITOR_ZURECORDPATHMONITOR_H
#define ZU_TORVU_FILE_MONITOR_ZURECORDPATHMONITOR_H

// Threads: the monitor thread owns the inotify descriptor, both watch maps and the create set;
// the processing thread calls the client. They share only the report list, under
// m_vtlProcessList. m_threadLock orders Start, Stop and MonitorRecordPath among application
// threads and is never taken by the two threads.

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "file/ZuPathMonitor.h"

// Recursive POSIX mutex (lock()/unlock() also, for std::lock_guard).
class CVtLock {
 public:
  CVtLock();
  ~CVtLock();
  void Lock() { pthread_mutex_lock(&m_mutex); }
  void Unlock() { pthread_mutex_unlock(&m_mutex); }
  void lock() { Lock(); }
  void unlock() { Unlock(); }

 private:
  CVtLock(const CVtLock&) = delete;
  CVtLock& operator=(const CVtLock&) = delete;
  pthread_mutex_t m_mutex;
};

// h = h * 5 + byte over the unsigned bytes, unsigned 32-bit.
struct str_hash {
  size_t operator()(const std::string& s) const {
    uint32_t h = 0;
    for (unsigned char c : s) h = h * 5 + c;
    return h;
  }
};

struct ProcessItem {
  int status;
  std::string filename;
};

class CRecordPathMonitor : public IRecordPathMonitor {
 public:
  explicit CRecordPathMonitor(IRecordProcessor* processor);
  ~CRecordPathMonitor() override;
  bool MonitorRecordPath(const char* path) override;
  void Stop() override;
  void Start() override;

 private:
  static void* MonitorMain(void* self);
  static void* ProcessMain(void* self);
  void Monitoring();
  void ProcessFile();
  bool AddMonitiorPath(const std::string& path);
  bool RecurrentPath(const std::string& path, int mode);
  void DelMapPath(const std::string& path);
  int DelMapPathByMove(const std::string& path);
  void Report(const std::string& path, int status);
  void JoinThreads(bool finishedOnly);

  int m_nWatchFd;
  std::unordered_map<int, std::string> m_mapWdPath;
  std::unordered_map<std::string, int, str_hash> m_mapPathWd;
  std::unordered_set<std::string, str_hash> m_hashCreateHash;
  std::list<ProcessItem> m_lPorcessList;
  std::string m_sMonPath;
  unsigned int m_uMask;
  std::atomic<bool> m_bExit{false};
  std::atomic<bool> m_bIsWatching{false};
  std::atomic<bool> m_bIsProcessing{false};
  CVtLock m_vtlProcessList;
  std::condition_variable_any m_listChanged;  // a report was queued or the threads stop
  IRecordProcessor* m_pRecordPrecessor;
  pthread_t m_tidMon{};
  pthread_t m_tidProc{};
  bool m_bMonCreated = false;   // created and not joined yet
  bool m_bProcCreated = false;
  std::mutex m_threadLock;
};

#endif
