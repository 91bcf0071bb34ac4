#ifndef ZU_NETWORK_ZUFTP_H
#define ZU_NETWORK_ZUFTP_H

// A small passive-mode, binary-type FTP client: log in to a server given by its IPv4
// address, upload, download (resuming a shorter local copy), raw commands, change directory,
// log out. One handle serves one control connection, used by one thread at a time. Every
// failure answers false and leaves its text for zuFtpGetLastError. Names, user, password and
// commands holding CR or LF are refused before anything is sent.

#include "os/ZuExport.h"

class CFTPTool;

// The object behind a handle; forwards every call to the tool doing the work.
class ZU_API CZUFTPTool {
 public:
  CZUFTPTool();
  ~CZUFTPTool();
  CZUFTPTool(const CZUFTPTool&) = delete;
  CZUFTPTool& operator=(const CZUFTPTool&) = delete;
  bool LogIn(const char* szHostName, int nHostPort, const char* szUserName, const char* szPassword);
  void LogOut();
  bool UpLoad(const char* szFtpFile, const char* szLocalFile);
  bool DownLoad(const char* szFtpFile, const char* szLocalFile, bool bFailedIfExists);
  bool Command(const char* szCommand);
  bool SetFindDir(const char* szDirName);
  const char* GetLastError() const;

 private:
  CFTPTool* m_pManager;
};

ZU_BEGIN_C
ZU_API void* zuFtpToolCreate(void);
// Deletes the tool and closes its control connection (without QUIT); null is ignored.
ZU_API void zuFtpToolDestory(void* handle);
// nHostPort 0 means 21. Empty host, user or password fail without contacting the server.
ZU_API bool zuFtpLogIn(void* handle, const char* szHostName, int nHostPort, const char* szUserName,
                       const char* szPassword);
// "QUIT" and the control connection closed (when logged in).
ZU_API void zuFtpLogOut(void* handle);
// True when the server confirmed the transfer (226).
ZU_API bool zuFtpUpLoad(void* handle, const char* szFtpFile, const char* szLocalFile);
// A shorter local file is resumed (REST); one at least as large as the remote file, or any
// existing one with bFailedIfExists, fails with "%s already be exist". "-" writes to standard
// output.
ZU_API bool zuFtpDownLoad(void* handle, const char* szFtpFile, const char* szLocalFile,
                          bool bFailedIfExists);
// Not available: false.
ZU_API bool zuFtpDownLoadInBuffer(void* handle, const char* szFile, void** pBuffer,
                                  unsigned long long ullBufferSize, unsigned long long* pSize);
// A raw command: true for a reply below 401, false for others and for a lost connection.
ZU_API bool zuFtpCommand(void* handle, const char* szCommand);
// "CWD"; true for 250.
ZU_API bool zuFtpSetFindDir(void* handle, const char* szDirName);
// Not available: false, false, 0.
ZU_API bool zuFtpFindFile(void* handle, const char* szFileName);
ZU_API bool zuFtpFindNextFiles(void* handle);
ZU_API int zuFtpGetFileName(void* handle, char* szFileName);
// The text of the last failure; null for a null handle.
ZU_API const char* zuFtpGetLastError(void* handle);
ZU_END_C

#endif
