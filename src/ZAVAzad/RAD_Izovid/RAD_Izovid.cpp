// The logger's function interface: Logger_* over a handle, RAD_Izovid_* and VID_EzoVez* over
// the handle that VAZ_UVE_Init keeps.

#include <new>

#include "RAD_Izovid/IVELogger.h"
#include "SDK/RazSdkModules.h"

using RAD_IZOVID::CIVELogger;

namespace {

// A HANDLE_RAD_Izovid points at this holder, not at the logger itself, so callers pass around an
// opaque pointer. Logger_Create makes both objects and Logger_Destroy frees both.
struct LoggerHolder {
  CIVELogger* pLogger;
};

// Turns a handle into its logger, giving null for a null handle, which the Logger_* callers turn
// into their own failure value. A non-null handle is cast without any check, so it must come from
// Logger_Create and must not have been destroyed yet.
CIVELogger* Logger(HANDLE_RAD_Izovid h) {
  return h != nullptr ? static_cast<LoggerHolder*>(h)->pLogger : nullptr;
}

// Looked up again on each call rather than cached, so the wrappers below follow whatever handle
// the module table holds at that moment.
HANDLE_RAD_Izovid Global() { return RazSdkModuleHandle(kRazLogger); }

}  // namespace

// Returns a logger that is already initialised and started, or null with nothing left allocated.
// The caller owns the handle and gives it back through Logger_Destroy.
HANDLE_RAD_Izovid Logger_Create(HANDLE_VID_IDE_SDK hNetSdk, int nMaxSaveFileDay, int nMaxFileSize,
                                const char* szFilePath) {
  LoggerHolder* holder = new (std::nothrow) LoggerHolder{nullptr};
  if (holder == nullptr) return nullptr;
  // The nothrow form makes a failed allocation show up as null, so it joins the failure path below
  // instead of leaving the function as std::bad_alloc.
  holder->pLogger = new (std::nothrow) CIVELogger(hNetSdk, nMaxSaveFileDay, nMaxFileSize, szFilePath);
  // The order of the tests matters: Init runs only on a logger that exists, and Start only after
  // Init succeeded. If the allocation failed, the delete below gets null, which does nothing.
  if (holder->pLogger == nullptr || holder->pLogger->Init() != ZU_ErrSuccess ||
      holder->pLogger->Start() != ZU_ErrSuccess) {
    delete holder->pLogger;  // withdraws a registration that was made
    delete holder;
    return nullptr;
  }
  return holder;
}

// Deletes the logger before the holder that points to it. Nothing here waits for calls still using
// the handle, so the caller must have ended them first.
void Logger_Destroy(HANDLE_RAD_Izovid h) {
  if (h == nullptr) return;
  LoggerHolder* holder = static_cast<LoggerHolder*>(h);
  delete holder->pLogger;
  delete holder;
}

// The args list is used up by the call. The caller still owns it and must end it with va_end, and
// must not read from it again.
ZuErr Logger_AddLog(HANDLE_RAD_Izovid h, tagRAZLogLevel level, const char* szFileName,
                    const char* szSection, const char* szFormat, va_list args) {
  CIVELogger* l = Logger(h);
  return l != nullptr ? l->AddLog(level, szFileName, szSection, szFormat, args) : ZU_ErrParamerErr;
}

ZuErr Logger_AddLogTo(HANDLE_RAD_Izovid h, tagRAZConnHndl hConn, tagRAZLogLevel level,
                      const char* szFileName, const char* szSection, const char* szFormat,
                      va_list args) {
  CIVELogger* l = Logger(h);
  return l != nullptr ? l->AddLog_Net(hConn, level, szFileName, szSection, szFormat, args)
                      : ZU_ErrParamerErr;
}

ZuErr Logger_AddAlarmTo(HANDLE_RAD_Izovid h, tagRAZConnHndl hConn, const char* szServiceType,
                        tagRAZAlarmLevel level, const char* szSection, const char* szFormat,
                        va_list args) {
  CIVELogger* l = Logger(h);
  return l != nullptr ? l->AddAlarm(hConn, szServiceType, level, szSection, szFormat, args)
                      : ZU_ErrParamerErr;
}

ZuErr Logger_AddAlarm(HANDLE_RAD_Izovid h, const char* szSource, const char* szTarget,
                      tagRAZAlarmLevel level, unsigned int uAlarmType, const char* szFormat,
                      va_list args) {
  CIVELogger* l = Logger(h);
  return l != nullptr ? l->AddAlarm(szSource, szTarget, level, uAlarmType, szFormat, args)
                      : ZU_ErrParamerErr;
}

ZuErr Logger_CancelAlarm(HANDLE_RAD_Izovid h, const char* szTarget, unsigned int uAlarmType) {
  CIVELogger* l = Logger(h);
  return l != nullptr ? l->CancelAlarm(szTarget, uAlarmType) : ZU_ErrParamerErr;
}

ZuErr Logger_GetLog(HANDLE_RAD_Izovid h, ZuSystemTime stTime, char* szBuf, int nBufSize) {
  CIVELogger* l = Logger(h);
  return l != nullptr ? l->GetLog(stTime, szBuf, nBufSize) : ZU_ErrParamerErr;
}

// Returns 1 once the registration was passed to a logger and 0 for a null handle.
// RegistLogCallBack itself reports no result.
int Logger_RegistLogCallBack(HANDLE_RAD_Izovid h, ZuLoggerCallBack cb, void* pUserData) {
  CIVELogger* l = Logger(h);
  if (l == nullptr) return 0;
  l->RegistLogCallBack(cb, pUserData);
  return 1;
}

// False means either a null handle or a refusal by the logger; the two look the same to the
// caller.
bool Logger_SetLogType(HANDLE_RAD_Izovid h, tagRAZLogLevel level, bool bFile, bool bNet,
                       bool bScreen) {
  CIVELogger* l = Logger(h);
  return l != nullptr && l->SetLogType(level, bFile, bNet, bScreen);
}

bool Logger_SetOption(HANDLE_RAD_Izovid h, const char* szOption, int nValue) {
  CIVELogger* l = Logger(h);
  return l != nullptr && l->SetOption(szOption, nValue);
}

// ---- over the handle of VAZ_UVE_Init ----

void RAD_Izovid_AddLog(tagRAZLogLevel level, const char* szFileName, const char* szSection,
                       const char* szFormat, ...) {
  va_list args;
  va_start(args, szFormat);
  Logger_AddLog(Global(), level, szFileName, szSection, szFormat, args);
  va_end(args);
}

ZuErr RAD_Izovid_AddLogTo(tagRAZConnHndl hConn, tagRAZLogLevel level, const char* szFileName,
                          const char* szSection, const char* szFormat, ...) {
  va_list args;
  va_start(args, szFormat);
  // The result is kept in a variable because va_end has to run in this function before it returns.
  ZuErr err = Logger_AddLogTo(Global(), hConn, level, szFileName, szSection, szFormat, args);
  va_end(args);
  return err;
}

ZuErr RAD_Izovid_AddAlarmTo(tagRAZConnHndl hConn, const char* szServiceType,
                            tagRAZAlarmLevel level, const char* szSection, const char* szFormat,
                            ...) {
  va_list args;
  va_start(args, szFormat);
  ZuErr err = Logger_AddAlarmTo(Global(), hConn, szServiceType, level, szSection, szFormat, args);
  va_end(args);
  return err;
}

ZuErr RAD_Izovid_AddAlarm(const char* szSource, const char* szTarget, tagRAZAlarmLevel level,
                          unsigned int uAlarmType, const char* szFormat, ...) {
  va_list args;
  va_start(args, szFormat);
  ZuErr err = Logger_AddAlarm(Global(), szSource, szTarget, level, uAlarmType, szFormat, args);
  va_end(args);
  return err;
}

ZuErr RAD_Izovid_CancelAlarm(const char* szTarget, unsigned int uAlarmType) {
  return Logger_CancelAlarm(Global(), szTarget, uAlarmType);
}

ZuErr RAD_Izovid_GetLog(ZuSystemTime stTime, char* szBuf, int nBufSize) {
  return Logger_GetLog(Global(), stTime, szBuf, nBufSize);
}

// Callbacks registered this way get null as their user data; the Ex form passes the caller's
// pointer.
void RAD_Izovid_RegistLogCallBack(ZuLoggerCallBack cb) {
  Logger_RegistLogCallBack(Global(), cb, nullptr);
}

void RAD_Izovid_RegistLogCallBackEx(ZuLoggerCallBack cb, void* pUserData) {
  Logger_RegistLogCallBack(Global(), cb, pUserData);
}

// Passes true for the screen, so using this short form also turns screen output on for the level.
// To leave it off, call VID_EzoVezTypeEx.
bool VID_EzoVezType(tagRAZLogLevel level, bool bFile, bool bNet) {
  return Logger_SetLogType(Global(), level, bFile, bNet, true);
}

bool VID_EzoVezTypeEx(tagRAZLogLevel level, bool bFile, bool bNet, bool bScreen) {
  return Logger_SetLogType(Global(), level, bFile, bNet, bScreen);
}

bool VID_EzoVezOption(const char* szOption, int nValue) {
  return Logger_SetOption(Global(), szOption, nValue);
}
