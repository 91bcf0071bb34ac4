// Record cleaner's timer and log writer.

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "ZuInternal.h"
#include "file/ZuFile.h"
#include "file/cleaner/ZuRecordCleaner.h"
#include "os/ZuOs.h"
#include "time/ZuTime.h"

namespace {

// Gives the record cleaner a timer thread and a log writer. Begin stores the callback and starts
// TimerProcProxy, which polls the clock and calls back each time the period has passed, until End
// or after one timed call in run-once mode. WriteLog and WriteDebugLog format through WriteV,
// which builds the path and passes the line to Log. SetLogPath and SetCaption come before writing,
// since the path is made from both.
const long kLogLimit = 15L * 1024 * 1024;
const size_t kFormatBuf = 32768;

using zu::internal::NowMs;

}  // namespace

// ---- Timer ----

CCFileDleTimer::CCFileDleTimer() = default;

// The thread works on this object through a raw pointer, so it is ended first.
CCFileDleTimer::~CCFileDleTimer() { End(); }

int CCFileDleTimer::Begin(int nPeriod, CleanerTimerProc callback, void* pUserData) {
  if (nPeriod < 1 || !callback) return 0;
  m_nPeriod = nPeriod;
  m_TimerCallback = callback;
  m_pUserData = pUserData;
  // Cleared before the thread starts, or a timer used again after End would leave its loop at
  // once.
  m_bStopThread = 0;
  return m_hTimerThread.Begin(&CCFileDleTimer::TimerProcProxy, this) ? 1 : 0;
}

int CCFileDleTimer::End() {
  m_bStopThread = 1;
  m_hTimerThread.End(10);
  return 1;
}

void CCFileDleTimer::TimerProcProxy(void* self) {
  CCFileDleTimer* me = static_cast<CCFileDleTimer*>(self);
  if (me->m_bBeginRun) me->m_TimerCallback(me->m_pUserData, 0);
  unsigned long long start = NowMs();
  while (!me->m_bStopThread && !me->m_hTimerThread.IsStop()) {
    unsigned long long now = NowMs();
    unsigned long elapsed = static_cast<unsigned long>(now - start);
    // A clock that went back would make elapsed wrap to a huge value; the first test keeps that
    // from firing the callback.
    if (now >= start && elapsed >= static_cast<unsigned long>(me->m_nPeriod)) {
      me->m_TimerCallback(me->m_pUserData, elapsed);
      if (me->m_bRunOnce) break;
      // Taken after the callback, so its run time is not counted: a period of 1000 ms and a
      // callback of 300 ms give calls at least 1300 ms apart.
      start = NowMs();
    } else {
      zuSleep(me->m_nPollMs);
    }
  }
}

// ---- Log writer ----

CCFileDleLogger::CCFileDleLogger() {
  m_szCaption[0] = 0;
  m_szPath[0] = 0;
}

CCFileDleLogger::~CCFileDleLogger() = default;

int CCFileDleLogger::WriteV(bool debug, const char* format, va_list args) {
  char text[kFormatBuf];
  int n = vsnprintf(text, sizeof(text), format, args);
  if (n < 0) return 0;
  // Up to 32766 bytes are written; longer text throws a string literal, which the two callers pass
  // on after va_end.
  if (n > static_cast<int>(kFormatBuf) - 2) throw "Output too long!";
  char path[600];
  if (debug)
    snprintf(path, sizeof(path), "%s/Debug_%s.txt", m_szPath, m_szCaption);
  else if (!GetFullLogPath(path))
    return 0;
  return Log(path, text);
}

int CCFileDleLogger::WriteLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int r;
  try {
    r = WriteV(false, format, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
  return r;
}

int CCFileDleLogger::WriteDebugLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int r;
  try {
    r = WriteV(true, format, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
  return r;
}

int CCFileDleLogger::SetLogPath(const char* path) {
  // A path that does not fit is refused rather than cut, and the old one stays.
  if (!path || strlen(path) >= sizeof(m_szPath)) return 0;
  snprintf(m_szPath, sizeof(m_szPath), "%s", path);
  return zuMakeSureDirExist(m_szPath) == ZU_ErrSuccess ? 1 : 0;
}

int CCFileDleLogger::SetCaption(const char* caption) {
  if (!caption || strlen(caption) >= sizeof(m_szCaption)) return 0;
  snprintf(m_szCaption, sizeof(m_szCaption), "%s", caption);
  return 1;
}

int CCFileDleLogger::GetFullLogPath(char* buffer) {
  if (!buffer) return 0;
  // The buffer must hold at least 520 bytes.
  snprintf(buffer, 520, "%s/%s.log", m_szPath, m_szCaption);
  return 1;
}

int CCFileDleLogger::Log(const char* path, const char* text) {
  if (!path || !text) return 0;
  FILE* fp = fopen(path, "abe");
  if (!fp) return 0;
  fseeko(fp, 0, SEEK_END);
  long long size = static_cast<long long>(ftello(fp));
  ZuSystemTime t;
  zuGetLocalTime(&t);
  fprintf(fp, "[%4d-%02d-%02d %02d:%02d:%02d] %s\n", t.wYear, t.wMonth, t.wDay, t.wHour,
          t.wMinute, t.wSecond, text);
  fclose(fp);
  // The size was read before this line was added. Once it has reached 15 MB the whole file is
  // deleted, and the next call starts a new one.
  if (size >= kLogLimit) zuDelFile(path);
  return 1;
}

