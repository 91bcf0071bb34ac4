/*
 * Reads and writes single values of one INI file, through a class and a set of plain functions
 * over it. The object keeps the file's path in m_szFullPath, and a get or set hands it to
 * ReadValue or WriteValue, so no values are cached here between calls. The path has to be set
 * first, as both helpers refuse an empty one. Text handed out passes through CopyCut, which bounds
 * it and cuts it at a carriage return, before atoi or atof converts a number.
 */
#include "os/ZuProfileIni.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <string>

#include "ini/ZuIniAccess.h"
#include "os/ZuAssert.h"

using zu::ini::CopyCut;
using zu::ini::ReadValue;
using zu::ini::WriteValue;

ZUProfileIni::ZUProfileIni() { m_szFullPath[0] = 0; }

ZUProfileIni::ZUProfileIni(const char* pstrFilePath, int bFullPath) {
  m_szFullPath[0] = 0;
  ZU_ASSERT_TEXT(pstrFilePath != nullptr, "pstrFilePath != __null");
  SetFileFullPath(pstrFilePath, bFullPath);
}

ZUProfileIni::~ZUProfileIni() {}

// The old path is dropped first, so a failure leaves it empty. Without bFullPath the current
// folder is fixed into the path: "a.ini" set in /srv becomes "/srv/a.ini" and stays so after a
// later chdir.
void ZUProfileIni::SetFileFullPath(const char* pstrFilePath, int bFullPath) {
  ZU_ASSERT_TEXT(pstrFilePath != nullptr, "pstrFilePath != __null");
  m_szFullPath[0] = 0;
  std::string path;
  if (!bFullPath) {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof(cwd))) return;
    path = cwd;
    path += '/';
  }
  path += pstrFilePath;
  // A path that does not fit stays empty rather than naming some other, shorter file.
  if (path.size() > sizeof(m_szFullPath) - 1) return;
  memcpy(m_szFullPath, path.c_str(), path.size() + 1);
}

// nDefault covers a null name or a value that cannot be read. Text that is there goes through
// atoi: "12abc" gives 12 and "abc" gives 0, not the default.
int ZUProfileIni::GetInt(const char* pstrSectionName, const char* pstrKeyName, int nDefault) {
  if (!pstrSectionName || !pstrKeyName) return nDefault;
  std::string value;
  if (!ReadValue(m_szFullPath, pstrSectionName, pstrKeyName, &value)) return nDefault;
  char szBuffer[128];
  CopyCut(value, szBuffer, sizeof(szBuffer));
  return atoi(szBuffer);
}

int ZUProfileIni::SetInt(const char* pstrSectionName, const char* pstrKeyName, int nValue) {
  ZU_ASSERT_TEXT(pstrSectionName != nullptr, "pstrSectionName != __null");
  ZU_ASSERT_TEXT(pstrKeyName != nullptr, "pstrKeyName != __null");
  return WriteValue(m_szFullPath, pstrSectionName, pstrKeyName, std::to_string(nValue)) ? 1 : 0;
}

// No size is passed in: up to 1024 bytes are written, so the buffer needs that room and longer
// text is cut to 1023 characters. A missing key leaves it empty.
int ZUProfileIni::GetString(const char* pstrSectionName, const char* pstrKeyName,
                            char* szBuffer) {
  ZU_ASSERT_TEXT(pstrSectionName != nullptr, "pstrSectionName != __null");
  ZU_ASSERT_TEXT(pstrKeyName != nullptr, "pstrKeyName != __null");
  if (!szBuffer) return 0;
  szBuffer[0] = 0;
  std::string value;
  if (!ReadValue(m_szFullPath, pstrSectionName, pstrKeyName, &value)) return 0;
  CopyCut(value, szBuffer, 1024);
  return 1;
}

// A null szBuffer asks for the size: "abc" sets *nLen to 4, its NUL included, and the answer is 0.
// A missing key also answers 0 but leaves *nLen alone. With a buffer, nLen is not used and the
// buffer must have room for the whole text.
int ZUProfileIni::GetString(const char* pstrSectionName, const char* pstrKeyName,
                            char* szBuffer, unsigned int* nLen) {
  ZU_ASSERT_TEXT(pstrSectionName != nullptr, "pstrSectionName != __null");
  ZU_ASSERT_TEXT(pstrKeyName != nullptr, "pstrKeyName != __null");
  if (szBuffer) szBuffer[0] = 0;
  std::string value;
  if (!ReadValue(m_szFullPath, pstrSectionName, pstrKeyName, &value)) return 0;
  if (!szBuffer) {
    if (nLen) *nLen = static_cast<unsigned int>(value.size() + 1);
    return 0;
  }
  CopyCut(value, szBuffer, value.size() + 1);
  return 1;
}

// A null pstrBuffer stores an empty value; it does not remove the key.
int ZUProfileIni::SetString(const char* pstrSectionName, const char* pstrKeyName,
                            const char* pstrBuffer) {
  if (!pstrSectionName || !pstrKeyName) return 0;
  return WriteValue(m_szFullPath, pstrSectionName, pstrKeyName, pstrBuffer ? pstrBuffer : "")
             ? 1
             : 0;
}

// Six decimals are kept, so 0.1234567 is stored as 0.123457. The longest finite value takes 317
// characters with its sign, which fits in 512.
int ZUProfileIni::SetDouble(const char* pstrSectionName, const char* pstrKeyName,
                            double dfValue) {
  if (!pstrSectionName || !pstrKeyName) return 0;
  char szText[512];
  snprintf(szText, sizeof(szText), "%lf", dfValue);
  return WriteValue(m_szFullPath, pstrSectionName, pstrKeyName, szText) ? 1 : 0;
}

// A missing key leaves *pDfValue as it was and still answers 1, so a default is put there before
// the call.
int ZUProfileIni::GetDouble(const char* pstrSectionName, const char* pstrKeyName,
                            double* pDfValue) {
  if (!pstrSectionName || !pstrKeyName) return 0;
  std::string value;
  if (ReadValue(m_szFullPath, pstrSectionName, pstrKeyName, &value) && pDfValue) {
    char szBuffer[128];
    CopyCut(value, szBuffer, sizeof(szBuffer));
    *pDfValue = atof(szBuffer);
  }
  return 1;
}

// ---------------------------------------------------------------- function interface

HINI zuIniCreate(void) { return static_cast<HINI>(new (std::nothrow) ZUProfileIni()); }

// The cast is unchecked, so the handle must come from zuIniCreate; null does nothing.
void zuIniDestory(void* handle) { delete static_cast<ZUProfileIni*>(handle); }

void zuIniSetFileFullPath(HINI handle, const char* pstrFilePath, int bFullPath) {
  if (handle) static_cast<ZUProfileIni*>(handle)->SetFileFullPath(pstrFilePath, bFullPath);
}

int zuIniSetInt(HINI handle, const char* pstrSectionName, const char* pstrKeyName, int nValue) {
  return handle ? static_cast<ZUProfileIni*>(handle)->SetInt(pstrSectionName, pstrKeyName, nValue)
                : 0;
}

// A null handle gives the default, the same answer as a missing key.
int zuIniGetInt(HINI handle, const char* pstrSectionName, const char* pstrKeyName,
                int nDefault) {
  return handle
             ? static_cast<ZUProfileIni*>(handle)->GetInt(pstrSectionName, pstrKeyName, nDefault)
             : nDefault;
}

int zuIniSetString(HINI handle, const char* pstrSectionName, const char* pstrKeyName,
                   const char* pstrBuffer) {
  return handle ? static_cast<ZUProfileIni*>(handle)->SetString(pstrSectionName, pstrKeyName,
                                                                 pstrBuffer)
                : 0;
}

// A null handle leaves the buffer as it was, while the method empties it before the look-up.
int zuIniGetString(HINI handle, const char* pstrSectionName, const char* pstrKeyName,
                   char* szBuffer) {
  return handle ? static_cast<ZUProfileIni*>(handle)->GetString(pstrSectionName, pstrKeyName,
                                                                 szBuffer)
                : 0;
}

int zuIniGetStringEx(HINI handle, const char* pstrSectionName, const char* pstrKeyName,
                     char* szBuffer, unsigned int* nLen) {
  return handle ? static_cast<ZUProfileIni*>(handle)->GetString(pstrSectionName, pstrKeyName,
                                                                 szBuffer, nLen)
                : 0;
}

int zuIniSetDouble(HINI handle, const char* pstrSectionName, const char* pstrKeyName,
                   double dfValue) {
  return handle ? static_cast<ZUProfileIni*>(handle)->SetDouble(pstrSectionName, pstrKeyName,
                                                                 dfValue)
                : 0;
}

int zuIniGetDouble(HINI handle, const char* pstrSectionName, const char* pstrKeyName,
                   double* pDfValue) {
  return handle ? static_cast<ZUProfileIni*>(handle)->GetDouble(pstrSectionName, pstrKeyName,
                                                                 pDfValue)
                : 0;
}
