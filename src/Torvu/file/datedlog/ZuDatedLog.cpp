// Dated per-address log writer.

#include "file/ZuDatedLog.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <string>

#include "file/ZuFile.h"
#include "file/datedlog/ZuDatedLogTesting.h"

namespace {

const size_t kFormatBuf = 32768;

std::atomic<ZuDatedLogClock> g_clock{nullptr};

struct tm LocalNow() {
  time_t now;
  ZuDatedLogClock clock = g_clock.load();
  if (clock) {
    now = clock();
  } else {
    timeval tv;
    gettimeofday(&tv, nullptr);
    now = tv.tv_sec;
  }
  struct tm t;
  localtime_r(&now, &t);
  return t;
}

// Formats into the 32,768-byte buffer; throws above 32,766 characters.
std::string Format(const char* format, va_list args) {
  char text[kFormatBuf];
  int n = vsnprintf(text, sizeof(text), format ? format : "", args);
  if (n < 0) n = 0;
  if (n > static_cast<int>(kFormatBuf) - 2) throw "Output too long!";
  return std::string(text, static_cast<size_t>(n));
}

// Format, then the end of the argument list on every path (Format may throw bad_alloc).
std::string FormatEnd(const char* format, va_list& args) {
  struct End {
    va_list& args;
    ~End() { va_end(args); }
  } end{args};
  return Format(format, args);
}

// A single path component: not empty, no '/', not "." or "..".
bool SafeComponent(const char* s) {
  return s && *s && !strchr(s, '/') && strcmp(s, ".") != 0 && strcmp(s, "..") != 0;
}

bool AppendLine(const std::string& path, const struct tm& t, const std::string& text) {
  FILE* fp = fopen(path.c_str(), "ae");
  if (!fp) return false;
  fprintf(fp, "[%02d:%02d:%02d] %s\n", t.tm_hour, t.tm_min, t.tm_sec, text.c_str());
  fclose(fp);
  return true;
}

}  // namespace

void zuDatedLogSetClock(ZuDatedLogClock clock) { g_clock.store(clock); }

CLogger::CLogger(const char* path) {
  m_szPath[0] = 0;
  SetPath(path);
}

CLogger::~CLogger() = default;

void CLogger::SetPath(const char* lpszLogPath) {
  snprintf(m_szPath, sizeof(m_szPath), "%s", lpszLogPath ? lpszLogPath : "");
}

int CLogger::WriteLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatEnd(format, args);
  struct tm t = LocalNow();
  char base[260];
  snprintf(base, sizeof(base), "%s", m_szPath);
  if (zuMakeSureDirExist(base) != ZU_ErrSuccess) printf("mkdir faile\n");
  return AppendLine(std::string(base) + "/del.log", t, text) ? 1 : 0;
}

namespace {

int WriteDated(const char* base, const char* folder, const char* fileName, const char* text) {
  const char* name = folder && *folder ? folder : "emptyIP";
  if (!SafeComponent(name) || !SafeComponent(fileName)) return 0;
  struct tm t = LocalNow();
  char date[32];
  snprintf(date, sizeof(date), "%4d%02d/%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  std::string dayDir = std::string(base) + "/" + name + "/" + date + "/";
  std::string file = dayDir + fileName + ".log";
  if (AppendLine(file, t, text)) return 1;
  // The folder is made (with its parents) only when the file cannot be opened.
  if (zuMakeSureDirExist(dayDir.c_str()) != ZU_ErrSuccess) return 0;
  return AppendLine(file, t, text) ? 1 : 0;
}

}  // namespace

int CLogger::WriteLogByIP(const char* sIP, const char* sFileName, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatEnd(format, args);
  return WriteDated(m_szPath, sIP, sFileName, text.c_str());
}

int CLogger::WriteLogByName(const char* sName, const char* sFileName, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatEnd(format, args);
  return WriteDated(m_szPath, sName, sFileName, text.c_str());
}

namespace {
// The library's own instance; its folder is made only when it first writes.
CLogger g_dozCenterLogger("~/log/DozCenterLog");
}  // namespace
