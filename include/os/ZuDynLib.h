#ifndef ZU_OS_ZUDYNLIB_H
#define ZU_OS_ZUDYNLIB_H

// Loading shared libraries by file name and looking their symbols up.

#include "os/ZuExport.h"

typedef void* HZUMODULE;   // the dynamic loader's library handle
typedef void* HDYNLOADER;  // a ZUDynLoadShdLib behind the plain functions

class ZU_API ZUDynLoadShdLib {
 public:
  ZUDynLoadShdLib();
  // Closes the library when auto-free is on.
  ~ZUDynLoadShdLib();
  ZUDynLoadShdLib(const ZUDynLoadShdLib&) = delete;
  ZUDynLoadShdLib& operator=(const ZUDynLoadShdLib&) = delete;

  // Opens the file with lazy binding. On failure prints the loader's error and a line naming
  // the file, and answers false. A library already held stays open (its symbols may be in
  // use). A null name answers false.
  bool Load(const char* lpszModuleFileName);
  // The symbol's address in the held library; NULL (after printing the loader's error) when
  // it is missing, NULL when no library is held.
  void* GetProc(const char* lpProcName);
  // Closes the held library; false when none is held or closing fails.
  bool Free();
  void SetAutoFree(bool bAuto);

 protected:
  HZUMODULE m_hModule;
  bool m_bAutoFree;
};

ZU_BEGIN_C
ZU_API HDYNLOADER zuDynLibLoaderCreate(void);
ZU_API bool zuDynLibLoaderLoad(HDYNLOADER handle, const char* lpszModuleFileName);
ZU_API bool zuDynLibLoaderFree(HDYNLOADER handle);
ZU_API void* zuDynLibLoaderGetProc(HDYNLOADER handle, const char* lpProcName);
ZU_API void zuDynLibLoaderSetAutoFree(HDYNLOADER handle, bool bauto);
// Destroys the loader, closing its library when auto-free is on. Null is ignored.
ZU_API void zuDynLibLoaderDestory(HDYNLOADER handle);
ZU_END_C

#endif
