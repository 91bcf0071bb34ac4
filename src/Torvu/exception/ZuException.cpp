// Exception reports and the structured exception base.

#include "os/ZuException.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <list>
#include <mutex>
#include <string>

#include "ZuSafeFile.h"
#include "time/ZuTime.h"

// Gathers text lines in an exception object and writes reports to a log shared by the whole
// process. AddInfoFormat appends to the object's own ZuExceptionData and SaveInfo joins those
// lines between two rules, while SaveFormat and SaveStackInfo skip the list. All of them end in
// WriteReport, which hands the text to the callback if one is set and otherwise appends it to the
// log file. The file name and callback are shared by all objects under one mutex.
class ZuExceptionData {
 public:
  std::list<std::string> m_userInfoList;
  std::string m_strStackInfo;  // stays empty on this platform
};

namespace {

// Process-wide report settings. Function-local statics: reports may be written while other
// libraries are still being constructed.
struct LogSettings {
  std::mutex lock;
  std::string fileName{"default_exception.log"};
  PEXCEPTIONLOGFUN callback = nullptr;
};

LogSettings& Settings() {
  static LogSettings* settings = new LogSettings();  // never destroyed: usable during exit
  return *settings;
}

// The callback replaces the file and receives the text without the time stamp.
void WriteReport(const char* text) {
  LogSettings& s = Settings();
  PEXCEPTIONLOGFUN callback;
  std::string fileName;
  {
    // Copied out so that the callback and the file write run without the lock; a callback may
    // therefore change the settings or save another report without deadlocking.
    std::lock_guard<std::mutex> guard(s.lock);
    callback = s.callback;
    fileName = s.fileName;
  }
  if (callback != nullptr) {
    callback(text);
    return;
  }
  ZuSystemTime now;
  zuGetLocalTime(&now);
  char stamp[24] = "";
  zuSystemTimeFormatYmdHmsMs(now, stamp);
  std::string report;
  report.reserve(strlen(stamp) + strlen(text) + 2);
  report += '[';
  report += stamp;
  report += ']';
  report += text;
  // One write on a descriptor opened for appending: a report of another thread or process
  // goes before or after this one, never into it.
  zu::internal::UniqueFd fd(
      open(fileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666));
  if (!fd.Valid()) return;  // the report is lost
  (void)zu::internal::WriteAllFd(fd.Get(), report.data(), report.size());
}

// Formats into at most bufferSize - 1 characters and cuts the rest: 1500 characters with a size of
// 1024 give 1023. A null format or a formatting error gives an empty string. bufferSize must be at
// least 1.
std::string VFormat(size_t bufferSize, const char* format, va_list args) {
  if (format == nullptr) return std::string();
  std::string text(bufferSize, '\0');
  int n = vsnprintf(&text[0], bufferSize, format, args);
  if (n < 0) return std::string();
  text.resize(static_cast<size_t>(n) < bufferSize ? static_cast<size_t>(n) : bufferSize - 1);
  return text;
}

const char kRule[] =
    "===========================================================================\r\n";
static_assert(sizeof(kRule) == 75 + 2 + 1, "a rule of 75 characters");

}  // namespace

CZuException::CZuException() : m_pZuExceptionData(new ZuExceptionData()) {}

// Copies the data itself, not the pointer, since each object deletes its own in the destructor.
CZuException::CZuException(const CZuException& other)
    : m_pZuExceptionData(new ZuExceptionData(*other.m_pZuExceptionData)) {}

CZuException& CZuException::operator=(CZuException& other) {
  if (this != &other) {
    // Copied before the old data is deleted, so if the allocation throws, this object keeps what
    // it had.
    ZuExceptionData* copy = new ZuExceptionData(*other.m_pZuExceptionData);
    delete m_pZuExceptionData;
    m_pZuExceptionData = copy;
  }
  return *this;
}

CZuException::~CZuException() { delete m_pZuExceptionData; }

ZuErr CZuException::SetLogFileName(const char* szFileName) {
  if (szFileName == nullptr) return ZU_ErrParamerErr;
  LogSettings& s = Settings();
  std::lock_guard<std::mutex> guard(s.lock);
  s.fileName = szFileName;
  return ZU_ErrSuccess;
}

void CZuException::SetLogSaveFunc(PEXCEPTIONLOGFUN pFun) {
  LogSettings& s = Settings();
  std::lock_guard<std::mutex> guard(s.lock);
  // A null pointer sends later reports to the file again.
  s.callback = pFun;
}

ZuErr CZuException::AddInfoFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = VFormat(1024, format, args);
  va_end(args);
  // A null format still adds a line, an empty one.
  m_pZuExceptionData->m_userInfoList.push_back(line);
  return ZU_ErrSuccess;
}

// The lines stay in the list, so a second call writes them again. Success is returned even if the
// log file could not be opened.
ZuErr CZuException::SaveInfo() {
  std::string text = kRule;
  for (const std::string& line : m_pZuExceptionData->m_userInfoList) {
    text += line;
    text += "\r\n";
  }
  text += m_pZuExceptionData->m_strStackInfo;
  text += kRule;
  WriteReport(text.c_str());
  return ZU_ErrSuccess;
}

ZuErr CZuException::SaveFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The text is cut at 10239 bytes.
  std::string text = VFormat(10240, format, args);
  va_end(args);
  WriteReport(text.c_str());
  return ZU_ErrSuccess;
}

ZuErr CZuException::SaveStackInfo() {
  // No stack is collected: the file gets an entry with just the time stamp, and a callback gets an
  // empty string.
  WriteReport("");
  return ZU_ErrSuccess;
}

const char* CZuStructuredException::GetName() const { return ""; }

ZuErr CZuStructuredException::GetDescription(char* buffer, int size) const {
  if (buffer == nullptr || size <= 0) return ZU_ErrParamerErr;
  // Leaves the caller a valid empty string, which is why a size of at least 1 is required.
  buffer[0] = '\0';
  return ZU_ErrSuccess;
}

ZuErr CZuStructuredException::GetStackInfo(char* buffer, int size) const {
  if (buffer == nullptr || size <= 0) return ZU_ErrParamerErr;
  buffer[0] = '\0';
  return ZU_ErrSuccess;
}
