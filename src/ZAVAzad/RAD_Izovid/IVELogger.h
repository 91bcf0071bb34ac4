#ifndef ZU_MESCA_RAD_IZOVID_IVELOGGER_H
#define ZU_MESCA_RAD_IZOVID_IVELOGGER_H

// The logger object behind HANDLE_RAD_Izovid.
//
// Locks, in the order they are taken: the config.xml lock (RazConfigFileMutex) before m_mutex
// (routing map, callback list); m_mutexFile alone (file writes, renames, folder removal).
// Callbacks and sends run with no logger lock held.
//
// The folder check runs every 3,000 passes of 20 ms on its own thread; CheckFolderOnce is one
// pass of it.

#include <atomic>
#include <list>
#include <map>
#include <string>

#include "os/ZuSync.h"
#include "raz/RAD_Izovid.h"
#include "thread/ZuThread.h"
#include "types/CommonObj.h"

namespace RAD_IZOVID {

class CIVELogger {
 public:
  enum CLASS_STATUS { STATUS_UNINIT = 0, STATUS_INIT = 1, STATUS_START = 2 };

  CIVELogger(HANDLE_VID_IDE_SDK hNetSdk, int nMaxFolderDays, int nMaxFileSize,
             const char* szFilePath);
  virtual ~CIVELogger();

  ZuErr Init();
  ZuErr Start();
  void Stop();
  void UnInit();

  ZuErr AddLog(tagRAZLogLevel level, const char* szFileName, const char* szSection,
               const char* szFormat, va_list args);
  ZuErr AddLog_Net(tagRAZConnHndl hConn, tagRAZLogLevel level, const char* szFileName,
                   const char* szSection, const char* szFormat, va_list args);
  ZuErr AddAlarm(tagRAZConnHndl hConn, const char* szServiceType, tagRAZAlarmLevel level,
                 const char* szSection, const char* szFormat, va_list args);
  ZuErr AddAlarm(const char* szSource, const char* szTarget, tagRAZAlarmLevel level,
                 unsigned int uAlarmType, const char* szFormat, va_list args);
  ZuErr CancelAlarm(const char* szTarget, unsigned int uAlarmType);
  ZuErr GetLog(ZuSystemTime st, char* szBuf, int nBufSize);
  void RegistLogCallBack(ZuLoggerCallBack cb, void* pUserData);
  bool SetLogType(tagRAZLogLevel level, bool bFile, bool bNet, bool bScreen);
  bool SetOption(const char* szOption, int nValue);
  LOGIS_FileNet GetLogType(int level);

  // Reads the routing from config.xml of the working directory.
  void RefreshConfig();
  // One pass of the folder check at the given local time.
  void CheckFolderOnce(const ZuSystemTime& now);
  // The handler of "RAD_IZOVID_COMMAND_ADDLOG".
  static ZuErr OnCommand(const char* command, void* data, tagNetDataType dataType,
                         tagNetTransferData transfer, tagRAZConnHndl conn, void* user);
  const std::string& Root() const { return m_strFilePath; }

 private:
  struct ST_LogCallBack {
    ZuLoggerCallBack pCallBack;
    void* uUserData;
  };

  static void CheckFolder(void* self);
  ZuErr AddLogToFile(int level, const char* szFileName, const char* szSection,
                     const char* szContent, const ZuSystemTime& st);
  void SendLogToAll(int level, const char* szFileName, const char* szSection,
                    const char* szContent);
  ZuErr Broadcast(const char* szCommand, HCommonObj obj);
  void PrintLine(int level, const char* szFileName, const char* szSection, const char* szContent,
                 const ZuSystemTime& st);
  std::string DayFolder(const ZuSystemTime& st) const;
  void Unregister();

  CLASS_STATUS m_enStatus;
  std::list<ST_LogCallBack> m_lLogCallBack;
  HZUMutex m_mutex;
  HANDLE_VID_IDE_SDK m_hNetSdk;
  std::map<int, LOGIS_FileNet> m_mapLogType;
  int m_nMaxFolderNum;
  int m_nMaxFileSize;
  std::string m_strFilePath;
  std::atomic<long long> m_msLastRefreshConfig;  // -1 before the first refresh
  HZUMutex m_mutexFile;
  HZUThread m_thrCheck;
  std::atomic<bool> m_bRunning;
  std::atomic<bool> m_bPrintScreen;
  bool m_bRegistered;
};

}  // namespace RAD_IZOVID

#endif
