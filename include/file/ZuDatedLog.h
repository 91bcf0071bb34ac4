#ifndef ZU_FILE_ZUDATEDLOG_H
#define ZU_FILE_ZUDATEDLOG_H

// Short text lines sorted by a peer's address (or any name) and by date below one base folder:
// "<base>/<address>/<yyyymm>/<dd>/<file>.log" (address "emptyIP" when none is given), lines
// "[%02d:%02d:%02d] %s\n" in local time. A plain writer appends to "<base>/del.log". Missing
// folders are made with their parents. Texts formatted above 32,766 characters throw
// "Output too long!" (const char*). No lock: each line is one append through its own open.

#include "os/ZuExport.h"

#ifdef __cplusplus

class ZU_API CLogger {
 public:
  // The base folder (at most 259 characters; longer ones are cut).
  explicit CLogger(const char* path);
  virtual ~CLogger();
  // Appends to "<base>/del.log"; 1 when the whole line was written and the file closed
  // without error, 0 otherwise (a line the disk took only in part is cut back off).
  virtual int WriteLog(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // 1 when the whole line was written; 0 when the folder cannot be made, the file cannot be
  // opened or written (a full disk), or the address or file name holds '/' or a control byte
  // (below 0x20, or 0x7f) or is "." or "..", or the file name is null or empty.
  virtual int WriteLogByIP(const char* sIP, const char* sFileName, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  virtual int WriteLogByName(const char* sName, const char* sFileName, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  void SetPath(const char* lpszLogPath);

 protected:
  char m_szPath[260];
};

#endif

#endif
