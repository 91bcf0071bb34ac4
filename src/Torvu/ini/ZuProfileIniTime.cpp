#include <string.h>

#include <string>

#include "ini/ZuIniAccess.h"
#include "os/ZuProfileIni.h"
#include "time/ZuTime.h"

// INI files hold times as YYYY-MM-DD hh:mm:ss mmm: the millisecond separator is a blank.

int ZUProfileIni::SetTime(const char* pstrSectionName, const char* pstrKeyName,
                          ZuSystemTime time) {
  if (!pstrSectionName || !pstrKeyName) return 0;
  char szTime[50];
  memset(szTime, 0, sizeof(szTime));
  zuSystemTimeFormatYmdHmsMs(time, szTime);  // an invalid time leaves the text empty
  char* dot = strrchr(szTime, '.');
  if (dot) *dot = ' ';
  return SetString(pstrSectionName, pstrKeyName, szTime);
}

int ZUProfileIni::GetTime(const char* pstrSectionName, const char* pstrKeyName,
                          ZuSystemTime* pTime) {
  if (!pstrSectionName || !pstrKeyName) return 0;
  std::string value;
  if (!zu::ini::ReadValue(m_szFullPath, pstrSectionName, pstrKeyName, &value)) return 1;
  char szTime[50];
  zu::ini::CopyCut(value, szTime, sizeof(szTime));
  if (szTime[0] == 0) return 1;
  if (!pTime) return 0;
  // The blank before at most three millisecond digits becomes the '.' that the time
  // reader expects; a text without milliseconds is read as it is.
  char* blank = strrchr(szTime, ' ');
  if (blank && strlen(blank) < 5) *blank = '.';
  return zuSystemTimeLoadYmdHmsMs(pTime, szTime) == ZU_ErrSuccess ? 1 : 0;
}

int zuIniSetTime(HINI handle, const char* pstrSectionName, const char* pstrKeyName,
                 ZuSystemTime time) {
  return handle ? static_cast<ZUProfileIni*>(handle)->SetTime(pstrSectionName, pstrKeyName, time)
                : 0;
}

int zuIniGetTime(HINI handle, const char* pstrSectionName, const char* pstrKeyName,
                 ZuSystemTime* pTime) {
  return handle
             ? static_cast<ZUProfileIni*>(handle)->GetTime(pstrSectionName, pstrKeyName, pTime)
             : 0;
}
