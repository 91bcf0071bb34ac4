/*
 * Copies raw frames that match one peer and one day into a queue, and a background thread writes
 * each to a file of its own. The log calls filter and queue under m_cs, with the bytes held in
 * blocks borrowed from a recycling pool. The thread takes entries from the front, writes them and
 * hands the blocks back. Frames are accepted only between Init and UnInit, and whatever is still
 * queued at UnInit is discarded.
 */
#include "MCLogger.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

#include "file/ZuFile.h"
#include "os/ZuOs.h"
#include "os/ZuProfileIni.h"
#include "time/ZuTime.h"

namespace {
const int kSplit = 9011;
// One cap for the whole process, shared by every logger. It is atomic because SetQueueCap changes
// it without taking a logger's lock.
std::atomic<size_t> g_queueCap{64u * 1024 * 1024};

std::string ExeDir() {
  char dir[1024] = {0};
  if (zuGetModulePath(dir) != ZU_ErrSuccess) return std::string();
  return dir;
}

// The fields argument must agree with the conversions in format: 3 stops at the day, 5 at the
// minute, and any other value passes all six parts.
std::string Fmt(const char* format, const ZuSystemTime& t, int fields) {
  char text[64];
  switch (fields) {
    case 3:
      snprintf(text, sizeof(text), format, t.wYear, t.wMonth, t.wDay);
      break;
    case 5:
      snprintf(text, sizeof(text), format, t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute);
      break;
    default:
      snprintf(text, sizeof(text), format, t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
               t.wSecond);
  }
  return text;
}
}  // namespace

// ---------------------------------------------------------------- settings

namespace DozMCConfig {

CAppConfigInfo::CAppConfigInfo() : m_bDoLogAllMsg(0) {
  zuGetLocalTime(&m_stLogDate);
  m_stLogDate.wYear = static_cast<unsigned short>(m_stLogDate.wYear - 1);
}

std::string CAppConfigInfo::FilePath() { return ExeDir() + "\\DozMC.ini"; }

void CAppConfigInfo::ReadUIConfigInfo() {
  m_sFilePath = FilePath();
  ZUProfileIni ini(m_sFilePath.c_str(), 1);
  m_bDoLogAllMsg = ini.GetInt("DozMC", "LogAllMsg", 0);
  char text[1024] = {0};
  // The length test demands zero padding: "2024-03-05" is read, while "2024-3-5" has 8 characters
  // and leaves the default date in place.
  if (ini.GetString("DozMC", "LogDate", text) && strlen(text) == 10) {
    int y = 0, m = 0, d = 0;
    if (sscanf(text, "%04d-%02d-%02d", &y, &m, &d) == 3 && y >= 2011 && y <= 2999 && m >= 1 &&
        m <= 12 && d >= 1 && d <= 31) {
      m_stLogDate.wYear = static_cast<unsigned short>(y);
      m_stLogDate.wMonth = static_cast<unsigned short>(m);
      m_stLogDate.wDay = static_cast<unsigned short>(d);
    }
  }
  // The buffer may still hold the date text, so it is emptied before the next key is read into it.
  text[0] = 0;
  if (ini.GetString("DozMC", "LogIP", text)) m_sLogIP = text;
}

}  // namespace DozMCConfig

// ---------------------------------------------------------------- pool

namespace DozMCLog {

CMyMemPool::CMyMemPool() : m_cs(zuCreateMutex()) {}

CMyMemPool::~CMyMemPool() {
  FreeAll();
  zuDestroyMutex(m_cs);
}

// The block may be larger than asked for: with free blocks of 50 and 300 bytes, a request for 100
// gets the 300 and blockSize becomes 300. The caller keeps that number for PushMem. On failure
// blockSize is left as it was.
char* CMyMemPool::PopMem(int size, int& blockSize) {
  if (size < 1) return nullptr;
  {
    CMyLocker g(m_cs);
    // Only the list of the request's own class is searched, so a small request never ties up a big
    // block; 9,011 bytes still counts as small.
    std::list<SMyMem>& list = size > kSplit ? m_lsBigMem : m_lsSmallMem;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->nSize >= size) {
        char* buf = it->pBuf;
        blockSize = it->nSize;
        list.erase(it);
        return buf;
      }
    }
  }
  char* buf = new (std::nothrow) char[size];
  if (buf != nullptr) blockSize = size;
  return buf;
}

// Takes over the block. The size must be the one PopMem reported, not the length of the data in
// it, because it selects the list and decides which later requests the block may serve.
void CMyMemPool::PushMem(char* buf, int size) {
  if (buf == nullptr) return;
  SMyMem m;
  m.pBuf = buf;
  m.nSize = size;
  CMyLocker g(m_cs);
  (size > kSplit ? m_lsBigMem : m_lsSmallMem).push_back(m);
}

// Frees idle blocks only; one that is still handed out stays with its holder until it is pushed
// back.
void CMyMemPool::FreeAll() {
  CMyLocker g(m_cs);
  for (SMyMem& m : m_lsBigMem) delete[] m.pBuf;
  for (SMyMem& m : m_lsSmallMem) delete[] m.pBuf;
  m_lsBigMem.clear();
  m_lsSmallMem.clear();
}

// ---------------------------------------------------------------- log

CMCLogger::CMCLogger()
    : m_cs(zuCreateMutex()), m_nDecodeFailCount(0), m_bInited(0), m_nQueuedBytes(0) {
  memset(&m_stLogDate, 0, sizeof(m_stLogDate));
}

CMCLogger::~CMCLogger() {
  // The save thread and the queue both need m_cs, so they are wound up before the mutex is
  // destroyed.
  UnInit();
  zuDestroyMutex(m_cs);
}

void CMCLogger::SetQueueCap(size_t bytes) { g_queueCap = bytes; }

int CMCLogger::Init(std::string sLogIP, ZuSystemTime stLogDate) {
  {
    CMyLocker g(m_cs);
    // A second call reports success but keeps the first peer and day, and starts no second thread.
    if (m_bInited) return 1;
    m_sLogIP = sLogIP;
    m_stLogDate = stLogDate;
    m_sLogRootDir = ExeDir() + "Log-DozMC\\";
    m_bInited = 1;
  }
  // Started last, because DirectoryOf reads m_sLogRootDir on that thread without the lock.
  m_thrSaveLog.Begin(&CMCLogger::ThreadFunc_SaveLog, this);
  return 1;
}

void CMCLogger::UnInit() {
  {
    CMyLocker g(m_cs);
    if (!m_bInited) return;
    // Cleared before the thread is stopped, so that LogNew adds nothing more to the queue emptied
    // below. The lock is released in between because the save thread takes it for each entry.
    m_bInited = 0;
  }
  m_thrSaveLog.End(10);
  CMyLocker g(m_cs);
  for (SMCLog& log : m_lsMCLog) m_mempool.PushMem(log.pBuf, log.nBufMaxSize);
  m_lsMCLog.clear();
  m_nQueuedBytes = 0;
  m_mempool.FreeAll();
}

void CMCLogger::LogNew(int type, const char* ip, const char* command, const std::string& file,
                       const char* data, int len) {
  // The peer must match m_sLogIP exactly. A length of zero is accepted and gives an empty file.
  if (!m_bInited || data == nullptr || len < 0 || ip == nullptr || m_sLogIP != ip) return;
  ZuSystemTime now;
  zuGetLocalTime(&now);
  if (now.wYear != m_stLogDate.wYear || now.wMonth != m_stLogDate.wMonth ||
      now.wDay != m_stLogDate.wDay) {
    return;
  }
  // The save thread writes one file per 20 ms: the queue may not outgrow its cap.
  if (m_nQueuedBytes + static_cast<size_t>(len) > g_queueCap) return;
  SMCLog log;
  log.sIP = ip;
  log.nLogType = type;
  log.sLogFileName = file;
  log.sMCMsgCommand = command ? command : "";
  log.stCreateTime = now;
  log.nBufDataSize = len;
  log.nBufMaxSize = 0;
  // PopMem refuses sizes below 1, so an empty frame borrows a one-byte block.
  log.pBuf = m_mempool.PopMem(len > 0 ? len : 1, log.nBufMaxSize);
  if (log.pBuf == nullptr) return;
  if (len > 0) memcpy(log.pBuf, data, static_cast<size_t>(len));
  // Counts data bytes, not block sizes, and only once the block is in hand; TF_SaveOneLog
  // subtracts the same nBufDataSize.
  m_nQueuedBytes += static_cast<size_t>(len);
  m_lsMCLog.push_back(log);
}

void CMCLogger::Log_Send(const char* ip, const char* id, const char* command, const char* data,
                         int len) {
  if (ip == nullptr || id == nullptr || command == nullptr) return;
  CMyLocker g(m_cs);
  // Id "7" and command "Login" give "7-Login.txt". The same pair sent again within one second
  // lands on the same path and replaces the earlier file.
  LogNew(MCLog_Send, ip, command, std::string(id) + "-" + command + ".txt", data, len);
}

void CMCLogger::Log_RecvOK(const char* ip, const char* id, const char* command,
                           const char* data, int len) {
  if (ip == nullptr || id == nullptr || command == nullptr) return;
  CMyLocker g(m_cs);
  LogNew(MCLog_RecvOK, ip, command, std::string(id) + "-" + command + ".txt", data, len);
}

void CMCLogger::Log_DecodeFail(const char* data, int len) {
  CMyLocker g(m_cs);
  // Numbered when queued: failures queued together keep files of their own.
  char file[32];
  // The counter rises even when LogNew then drops the frame, so the file numbers can have gaps.
  snprintf(file, sizeof(file), "%d.txt", ++m_nDecodeFailCount);
  LogNew(MCLog_DecodeFail, "", "", file, data, len);
}

// Built from the time of queuing, not of writing. A "Login" sent at 14:07:09 on 2024-03-05 goes
// under the peer to 2024-03-05\Login\2024-03-05-14-07\Send\2024-03-05-14-07-09\.
std::string CMCLogger::DirectoryOf(const SMCLog& log) const {
  const std::string D = Fmt("%04d-%02d-%02d", log.stCreateTime, 3);
  const std::string M = Fmt("%04d-%02d-%02d-%02d-%02d", log.stCreateTime, 5);
  const std::string S = Fmt("%04d-%02d-%02d-%02d-%02d-%02d", log.stCreateTime, 6);
  switch (log.nLogType) {
    case MCLog_DecodeFail:
      return m_sLogRootDir + log.sIP + "\\" + D + "\\DecodeFailed\\" + M + "\\" + S + "\\";
    case MCLog_RecvOK:
      return m_sLogRootDir + log.sIP + "\\" + D + "\\" + log.sMCMsgCommand + "\\" + M +
             "\\RecvOK\\" + S + "\\";
    case MCLog_Send:
      return m_sLogRootDir + log.sIP + "\\" + D + "\\" + log.sMCMsgCommand + "\\" + M +
             "\\Send\\" + S + "\\";
    default:
      return std::string();
  }
}

void CMCLogger::ThreadFunc_SaveLog(void* self) {
  CMCLogger* logger = static_cast<CMCLogger*>(self);
  while (!logger->m_thrSaveLog.IsStop()) {
    zuSleep(20);
    logger->TF_SaveOneLog();
  }
}

void CMCLogger::TF_SaveOneLog() {
  SMCLog log;
  {
    CMyLocker g(m_cs);
    if (m_lsMCLog.empty()) return;
    log = m_lsMCLog.front();
    // Once popped, the block belongs to this call alone, so emptying the queue cannot release it
    // during the write.
    m_lsMCLog.pop_front();
    m_nQueuedBytes -= static_cast<size_t>(log.nBufDataSize);
  }
  // Written outside the lock: a slow disk does not hold up the senders.
  const std::string dir = DirectoryOf(log);
  if (!dir.empty() && !log.sLogFileName.empty()) {
    zuMakeSureDirExist(dir.c_str());
    const std::string path = dir + log.sLogFileName;
    if (FILE* fp = fopen(path.c_str(), "wb")) {
      if (log.nBufDataSize > 0) fwrite(log.pBuf, 1, static_cast<size_t>(log.nBufDataSize), fp);
      fclose(fp);
    }
  }
  // Reached even when the file could not be opened: the frame is lost, but its block is reused.
  m_mempool.PushMem(log.pBuf, log.nBufMaxSize);
}

}  // namespace DozMCLog
