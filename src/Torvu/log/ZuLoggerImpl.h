#ifndef ZU_TORVU_LOG_ZULOGGERIMPL_H
#define ZU_TORVU_LOG_ZULOGGERIMPL_H

// The object behind a typed-logger handle.
//
// Threads: application threads write lines and change settings; the watch thread rotates and
// expires files. m_Lock guards every setting, the last-line fields and each write, rename and
// directory change; expiry copies what it needs under it and deletes without it. Queries take
// the lock only to copy the directory, section and scheme; their result lists belong to the
// handle's one caller.

#include <atomic>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "log/ZuLogger.h"
#include "os/ZuSync.h"
#include "thread/ZuThread.h"

class ZULogger {
 public:
  ZULogger();
  ~ZULogger();

  void SetPath(const char* dir);
  bool SetSection(const char* section);
  void SetWatchInfo(int nLogSize, int nLogDays, int nType);
  void SetWorkMode(int bDebug);
  void SetFilter(int level, int ms);
  void SetCompressMode(int c);
  void SetPathType(EnumPathType t);
  bool AddLog(const char* text, int nType, int bDebug);

  // One watch pass: rotation, then every fifth pass (once expiry is enabled) expiry.
  void WatchPass();
  void SetStepMs(unsigned int ms) { m_stepMs = ms ? ms : 100; }

  // What a query of the logger's own files needs.
  void Snapshot(std::string* dir, std::string* section, EnumPathType* type);

 private:
  static void WatchThread(void* self);
  // The typed file name of the section (no directory).
  std::string TypedName(int nType) const;
  // Today's day directory below dir ("<dir>/<year><month>/<day>").
  static std::string DayDir(const std::string& dir, const ZuSystemTime& now);
  void RotateIn(const std::string& dir);
  void ExpireIn(const std::string& dir, const std::string& journalDir,
                const std::string& section, const std::map<int, int>& days);
  void Expire();
  void Journal(const std::string& journalDir, const std::string& path);
  bool IsFiltered(const char* text, int nType, unsigned int now) const;

  std::map<int, int> m_nTypeSaveDay;
  std::string m_szLogPathName;
  std::string m_szSectionName;
  std::string m_szPreLogText;
  int m_nPreType = 0;
  unsigned int m_dwPreTickCount = 0;
  bool m_bHasPre = false;  // a line has been written
  int m_bDebug = 0;
  int m_nFLevel = 0;
  int m_nMs = 0;
  int m_bCompress = 0;
  int m_bIsRunThread = 0;
  int m_nLogSize = 0;
  int m_nLogok = 0;
  int m_nWatchContrl = 0;
  EnumPathType m_LogPathType = Enum_PathType_None;
  CZULock m_Lock;
  CZUThread m_WatchThread;
  std::atomic<int> m_bExitThread{0};
  std::atomic<unsigned int> m_stepMs{100};
};

struct ZULoggerData {
  std::deque<LogItem> items;
  std::deque<std::string> sections;
  ZULogger logger;
};

#endif
