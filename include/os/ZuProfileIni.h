#ifndef ZU_OS_ZUPROFILEINI_H
#define ZU_OS_ZUPROFILEINI_H

// Single values of INI files by section and key (integer, text, floating point, calendar
// time). Section and key names are case-insensitive. Every call opens the file; a write
// reads it, changes one value and replaces the whole file.
//
// Names and values that would not come back the same from the file are refused with 0:
// a line break ("\n" or "\r") in a section name, key or value, a key that contains '=' or
// begins with '[', and a value that begins with a blank or a tab; the file is then left as it
// was. A section name may hold '[' and ']' ("[cam[1]]" names the section "cam[1]"). Blanks
// and tabs around section names and keys are not part of them, in the file
// (hand-written "[ net ]" and "port = 80" are read as "net" and "port", value "80") as in the
// names given here.

#include "os/ZuExport.h"
#include "os/ZuTypes.h"

typedef void* HINI;

#ifdef __cplusplus
class ZU_API ZUProfileIni {
 public:
  ZUProfileIni();
  // Fatal assertion when pstrFilePath is null.
  ZUProfileIni(const char* pstrFilePath, int bFullPath);
  virtual ~ZUProfileIni();

  // bFullPath 0: the current working directory, "/" and pstrFilePath; otherwise the path as
  // given. A path that does not fit 511 characters leaves the path empty (every read then
  // finds nothing and every write fails).
  void SetFileFullPath(const char* pstrFilePath, int bFullPath);

  // nDefault when a name is null or the key is missing; else atoi of the text.
  int GetInt(const char* pstrSectionName, const char* pstrKeyName, int nDefault);
  // 1 when written; 0 when refused or the file could not be written.
  int SetInt(const char* pstrSectionName, const char* pstrKeyName, int nValue);
  // szBuffer must hold 1,024 bytes: the text cut to 1,023 bytes and at its first "\r".
  // 1 when the key exists, else 0 (szBuffer empty).
  int GetString(const char* pstrSectionName, const char* pstrKeyName, char* szBuffer);
  // Null szBuffer: *nLen = text length + 1 and 0 (a size query). With a buffer (of at least
  // that size): the whole text, cut at its first "\r"; 1. A missing key: 0.
  int GetString(const char* pstrSectionName, const char* pstrKeyName, char* szBuffer,
                unsigned int* nLen);
  int SetString(const char* pstrSectionName, const char* pstrKeyName, const char* pstrBuffer);
  // Stores "%lf" of the value.
  int SetDouble(const char* pstrSectionName, const char* pstrKeyName, double dfValue);
  // 0 when a name is null; otherwise 1, and *pDfValue = atof of the text when the key exists.
  int GetDouble(const char* pstrSectionName, const char* pstrKeyName, double* pDfValue);
  // Stores YYYY-MM-DD hh:mm:ss mmm (a blank before the milliseconds).
  int SetTime(const char* pstrSectionName, const char* pstrKeyName, ZuSystemTime time);
  // 1 when the value is missing or empty (*pTime unchanged) or a valid time; 0 otherwise.
  int GetTime(const char* pstrSectionName, const char* pstrKeyName, ZuSystemTime* pTime);

  const char* GetFileFullPath() const { return m_szFullPath; }

 protected:
  char m_szFullPath[512];
};
#endif

ZU_BEGIN_C
ZU_API HINI zuIniCreate(void);
ZU_API void zuIniDestory(void* handle);
ZU_API void zuIniSetFileFullPath(HINI handle, const char* pstrFilePath, int bFullPath);
ZU_API int zuIniSetInt(HINI handle, const char* pstrSectionName, const char* pstrKeyName,
                       int nValue);
ZU_API int zuIniGetInt(HINI handle, const char* pstrSectionName, const char* pstrKeyName,
                       int nDefault);
ZU_API int zuIniSetString(HINI handle, const char* pstrSectionName, const char* pstrKeyName,
                          const char* pstrBuffer);
ZU_API int zuIniGetString(HINI handle, const char* pstrSectionName, const char* pstrKeyName,
                          char* szBuffer);
ZU_API int zuIniGetStringEx(HINI handle, const char* pstrSectionName, const char* pstrKeyName,
                            char* szBuffer, unsigned int* nLen);
ZU_API int zuIniSetDouble(HINI handle, const char* pstrSectionName, const char* pstrKeyName,
                          double dfValue);
ZU_API int zuIniGetDouble(HINI handle, const char* pstrSectionName, const char* pstrKeyName,
                          double* pDfValue);
ZU_API int zuIniSetTime(HINI handle, const char* pstrSectionName, const char* pstrKeyName,
                        ZuSystemTime time);
ZU_API int zuIniGetTime(HINI handle, const char* pstrSectionName, const char* pstrKeyName,
                        ZuSystemTime* pTime);
ZU_END_C

#endif
