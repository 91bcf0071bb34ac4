#ifndef ZU_RAZ_RAD_IZOVID_H
#define ZU_RAZ_RAD_IZOVID_H

// The device SDK's logger. Lines are routed per level (from config.xml's LOG records) to a day
// file below the log root, to every connected peer ("RAD_IZOVID_COMMAND_ADDLOG") and to the
// console; single lines and alarms go to chosen peers; lines received from peers reach the
// registered callbacks. A background check removes day folders older than the configured age.
//
// Files: <root>/<YYYY-MM-DD>/<name> with <name> the caller's file name or debug.log, info.log,
// warning.log, error.log, fatal.log (else_type.log for other levels). A file that reached the
// maximum size is renamed to <name>_HHMMSS.log (the first free of _HHMMSS_1.log, _2 ... when
// taken) before the line is written. The logger runs no shell command.
//
// RAD_Izovid_* and VID_EzoVez* use the logger made by VAZ_UVE_Init (2, false or nothing before
// it); Logger_* take a handle and answer a null handle with 2, false or nothing.

#include <stdarg.h>

#include "os/ZuErr.h"
#include "os/ZuExport.h"
#include "os/ZuTypes.h"
#include "raz/VID_IDE_SDK.h"

typedef enum tagRAZLogLevel {
  LOGLEVEL_DEBUG = 0,
  LOGLEVEL_INFO = 1,
  LOGLEVEL_WARNING = 2,
  LOGLEVEL_ERROR = 3,
  LOGLEVEL_FATAL = 4
} tagRAZLogLevel;

typedef enum tagRAZAlarmLevel {
  ALARMLEVEL_NORMAL = 0,
  ALARMLEVEL_MIDDLE = 1,
  ALARMLEVEL_SERIOUS = 2
} tagRAZAlarmLevel;

// Where one level goes.
typedef struct LOGIS_FileNet {
  bool bFile;
  bool bNet;
  bool bScreen;
} LOGIS_FileNet;

// A line received from a peer; runs on a dispatch thread, without logger locks. Result unused.
typedef ZuErr (*ZuLoggerCallBack)(tagRAZConnHndl hConn, tagRAZLogLevel level,
                                  const char* szFileName, const char* szSection,
                                  const char* szContent, void* pUserData);

typedef void* HANDLE_RAD_Izovid;

ZU_BEGIN_C

ZU_API void RAD_Izovid_AddLog(tagRAZLogLevel level, const char* szFileName, const char* szSection,
                              const char* szFormat, ...);
// One line to one connection, whatever the routing says.
ZU_API ZuErr RAD_Izovid_AddLogTo(tagRAZConnHndl hConn, tagRAZLogLevel level,
                                 const char* szFileName, const char* szSection,
                                 const char* szFormat, ...);
// "RAD_IZOVID_COMMAND_ADDALARM" to one connection; DeviceID "RAZ_<ip>_<mac>".
ZU_API ZuErr RAD_Izovid_AddAlarmTo(tagRAZConnHndl hConn, const char* szServiceType,
                                   tagRAZAlarmLevel level, const char* szSection,
                                   const char* szFormat, ...);
// "RAD_IZOVID_COMMAND_RISEALARM" to every connection.
ZU_API ZuErr RAD_Izovid_AddAlarm(const char* szSource, const char* szTarget,
                                 tagRAZAlarmLevel level, unsigned int uAlarmType,
                                 const char* szFormat, ...);
ZU_API ZuErr RAD_Izovid_CancelAlarm(const char* szTarget, unsigned int uAlarmType);
// The file names of a day as "name;name;..."; 7 when the next name would not fit.
ZU_API ZuErr RAD_Izovid_GetLog(ZuSystemTime stTime, char* szBuf, int nBufSize);
ZU_API void RAD_Izovid_RegistLogCallBack(ZuLoggerCallBack cb);
ZU_API void RAD_Izovid_RegistLogCallBackEx(ZuLoggerCallBack cb, void* pUserData);
ZU_API bool VID_EzoVezType(tagRAZLogLevel level, bool bFile, bool bNet);
// Rewrites the level's LOG record of config.xml and reads the routing again.
ZU_API bool VID_EzoVezTypeEx(tagRAZLogLevel level, bool bFile, bool bNet, bool bScreen);
ZU_API bool VID_EzoVezOption(const char* szOption, int nValue);

ZU_API HANDLE_RAD_Izovid Logger_Create(HANDLE_VID_IDE_SDK hNetSdk, int nMaxSaveFileDay,
                                       int nMaxFileSize, const char* szFilePath);
ZU_API void Logger_Destroy(HANDLE_RAD_Izovid h);
ZU_API ZuErr Logger_AddLog(HANDLE_RAD_Izovid h, tagRAZLogLevel level, const char* szFileName,
                           const char* szSection, const char* szFormat, va_list args);
ZU_API ZuErr Logger_AddLogTo(HANDLE_RAD_Izovid h, tagRAZConnHndl hConn, tagRAZLogLevel level,
                             const char* szFileName, const char* szSection,
                             const char* szFormat, va_list args);
ZU_API ZuErr Logger_AddAlarmTo(HANDLE_RAD_Izovid h, tagRAZConnHndl hConn,
                               const char* szServiceType, tagRAZAlarmLevel level,
                               const char* szSection, const char* szFormat, va_list args);
ZU_API ZuErr Logger_AddAlarm(HANDLE_RAD_Izovid h, const char* szSource, const char* szTarget,
                             tagRAZAlarmLevel level, unsigned int uAlarmType,
                             const char* szFormat, va_list args);
ZU_API ZuErr Logger_CancelAlarm(HANDLE_RAD_Izovid h, const char* szTarget,
                                unsigned int uAlarmType);
ZU_API ZuErr Logger_GetLog(HANDLE_RAD_Izovid h, ZuSystemTime stTime, char* szBuf, int nBufSize);
// 1, or 0 for a null handle.
ZU_API int Logger_RegistLogCallBack(HANDLE_RAD_Izovid h, ZuLoggerCallBack cb, void* pUserData);
ZU_API bool Logger_SetLogType(HANDLE_RAD_Izovid h, tagRAZLogLevel level, bool bFile, bool bNet,
                              bool bScreen);
// Only "printscreen" is known.
ZU_API bool Logger_SetOption(HANDLE_RAD_Izovid h, const char* szOption, int nValue);

ZU_END_C

#endif
