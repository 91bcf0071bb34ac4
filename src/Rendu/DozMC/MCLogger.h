#ifndef ZU_RENDU_MCLOGGER_H
#define ZU_RENDU_MCLOGGER_H

// The traffic log of the message centre: raw frames sent to one peer, and frames that could
// not be decoded, one file per frame, written by the log's own thread; switched on and narrowed
// to a peer and a day by "<exe dir>\DozMC.ini" (section "DozMC": "LogAllMsg", "LogDate",
// "LogIP"). Paths keep their backslashes: the tree lies beside the executable's directory,
// "<exe dir>Log-DozMC\<peer>\<date>\...".

#include <list>
#include <string>

#include "os/ZuSync.h"
#include "os/ZuTypes.h"
#include "thread/ZuThread.h"

namespace DozMCConfig {

class CAppConfigInfo {
 public:
  CAppConfigInfo();
  virtual ~CAppConfigInfo() {}
  // Reads the settings file; a missing file or key keeps the default.
  void ReadUIConfigInfo();
  void SaveUIConfigInfo() {}
  // The settings file: the executable's directory, a backslash, "DozMC.ini".
  static std::string FilePath();

  int m_bDoLogAllMsg;         // 0
  ZuSystemTime m_stLogDate;   // today one year back: nothing is recorded
  std::string m_sLogIP;       // empty: only undecodable frames
  std::string m_sFilePath;
};

}  // namespace DozMCConfig

namespace DozMCLog {

struct SMyMem {
  char* pBuf = nullptr;
  int nSize = 0;
};

// Block recycler in two size classes (split at 9,011 bytes), first fit.
class CMyMemPool {
 public:
  CMyMemPool();
  ~CMyMemPool();
  // A block of at least `size` bytes and its real size; NULL for size < 1 or no memory.
  char* PopMem(int size, int& blockSize);
  void PushMem(char* buf, int size);
  void FreeAll();

 private:
  std::list<SMyMem> m_lsBigMem;
  std::list<SMyMem> m_lsSmallMem;
  HZUMutex m_cs;
};

// The log's scoped lock: the family's one scoped lock of an HZUMutex (nothing for null).
using CMyLocker = CZUAutoMutex;

enum { MCLog_DecodeFail = 0, MCLog_RecvOK = 1, MCLog_Send = 2 };

struct SMCLog {
  std::string sIP;
  int nLogType;
  std::string sLogFileName;
  std::string sMCMsgCommand;
  ZuSystemTime stCreateTime;
  char* pBuf;
  int nBufDataSize;
  int nBufMaxSize;
};

class CMCLogger {
 public:
  CMCLogger();
  ~CMCLogger();

  int Init(std::string sLogIP, ZuSystemTime stLogDate);
  void UnInit();
  void Log_Send(const char* ip, const char* id, const char* command, const char* data, int len);
  void Log_RecvOK(const char* ip, const char* id, const char* command, const char* data, int len);
  void Log_DecodeFail(const char* data, int len);
  // Directory and file of an entry ("" when it has none).
  std::string DirectoryOf(const SMCLog& log) const;
  // Bytes queued at most (entries beyond are dropped); tests lower it.
  static void SetQueueCap(size_t bytes);
  // Writes the front entry, if any.
  void TF_SaveOneLog();

 private:
  CMCLogger(const CMCLogger&) = delete;
  CMCLogger& operator=(const CMCLogger&) = delete;
  // Under m_cs.
  void LogNew(int type, const char* ip, const char* command, const std::string& file,
              const char* data, int len);
  static void ThreadFunc_SaveLog(void* self);

  CZUThread m_thrSaveLog;
  std::list<SMCLog> m_lsMCLog;
  HZUMutex m_cs;  // the queue, the counter and the queued bytes
  int m_nDecodeFailCount;
  int m_bInited;
  std::string m_sLogRootDir;
  CMyMemPool m_mempool;
  std::string m_sLogIP;
  ZuSystemTime m_stLogDate;
  size_t m_nQueuedBytes;
};

}  // namespace DozMCLog

#endif
