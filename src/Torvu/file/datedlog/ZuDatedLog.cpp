// Dated per-address log writer.

#include "file/ZuDatedLog.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "ZuInternal.h"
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

// A single path component: not empty, no '/', not "." or "..", no control byte (a newline or
// an escape in a file name breaks listings and the lines that name it).
bool SafeComponent(const char* s) {
  if (!s || !*s || strchr(s, '/') || strcmp(s, ".") == 0 || strcmp(s, "..") == 0) return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p)
    if (*p < 0x20 || *p == 0x7f) return false;
  return true;
}

// One append of the whole line, checked up to the close. A line the disk took only in part is
// cut back off when nothing was appended after it, so the next line starts on its own.
bool AppendLine(const std::string& path, const struct tm& t, const std::string& text) {
  char stamp[32];
  snprintf(stamp, sizeof(stamp), "[%02d:%02d:%02d] ", t.tm_hour, t.tm_min, t.tm_sec);
  // The text is one line: a control byte in it (a newline in a file name, say) is escaped.
  std::string line =
      stamp + zu::internal::EscapeControlBytes(text.c_str(), strlen(text.c_str())) + "\n";
  zu::internal::UniqueFd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!fd.Valid()) return false;
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = write(fd.Get(), line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (done < line.size()) {
    off_t end = lseek(fd.Get(), 0, SEEK_CUR);
    struct stat st;
    if (done > 0 && end >= static_cast<off_t>(done) && fstat(fd.Get(), &st) == 0 &&
        st.st_size == end)
      (void)ftruncate(fd.Get(), end - static_cast<off_t>(done));
    return false;
  }
  return fd.Close() == 0;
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
