// Shared library loader over dlopen/dlsym/dlclose.

#include "os/ZuDynLib.h"

#include <dlfcn.h>
#include <stdio.h>

#include <new>

ZUDynLoadShdLib::ZUDynLoadShdLib() : m_hModule(nullptr), m_bAutoFree(true) {}

// With automatic freeing off, the library stays loaded after this object is gone, and addresses
// from GetProc stay usable.
ZUDynLoadShdLib::~ZUDynLoadShdLib() {
  if (m_bAutoFree && m_hModule != nullptr) Free();
}

bool ZUDynLoadShdLib::Load(const char* lpszModuleFileName) {
  // dlopen(NULL) would hand out the main program.
  if (lpszModuleFileName == nullptr) return false;
  // Clears any older error text, so that what is read after dlopen belongs to this call.
  dlerror();
  // Lazy binding resolves functions at their first call, so a missing one may show up long after a
  // successful load.
  m_hModule = dlopen(lpszModuleFileName, RTLD_LAZY);
  const char* error = dlerror();
  if (error != nullptr) {
    printf("%s \n", error);
    printf("动态库 %s 加载失败，如果不是你要用的库，请忽略。\n", lpszModuleFileName);
    return false;
  }
  return m_hModule != nullptr;
}

// Returned addresses are valid only while the library stays loaded.
void* ZUDynLoadShdLib::GetProc(const char* lpProcName) {
  // Without a library dlsym(NULL, ...) would search the whole process.
  if (m_hModule == nullptr || lpProcName == nullptr) return nullptr;
  dlerror();
  void* address = dlsym(m_hModule, lpProcName);
  // A symbol may legitimately have a null address, so failure is judged by the error text and not
  // by the pointer.
  const char* error = dlerror();
  if (error != nullptr) {
    printf("%s \n", error);
    return nullptr;
  }
  return address;
}

bool ZUDynLoadShdLib::Free() {
  if (m_hModule == nullptr) return false;
  // The handle is kept when dlclose fails, so Free can be tried again.
  if (dlclose(m_hModule) != 0) return false;
  m_hModule = nullptr;
  return true;
}

void ZUDynLoadShdLib::SetAutoFree(bool bAuto) { m_bAutoFree = bAuto; }

// Gives nullptr when memory runs out; the wrappers below accept that and report failure or do
// nothing.
HDYNLOADER zuDynLibLoaderCreate(void) { return new (std::nothrow) ZUDynLoadShdLib(); }

bool zuDynLibLoaderLoad(HDYNLOADER handle, const char* lpszModuleFileName) {
  if (handle == nullptr) return false;
  return static_cast<ZUDynLoadShdLib*>(handle)->Load(lpszModuleFileName);
}

bool zuDynLibLoaderFree(HDYNLOADER handle) {
  if (handle == nullptr) return false;
  return static_cast<ZUDynLoadShdLib*>(handle)->Free();
}

void* zuDynLibLoaderGetProc(HDYNLOADER handle, const char* lpProcName) {
  if (handle == nullptr) return nullptr;
  return static_cast<ZUDynLoadShdLib*>(handle)->GetProc(lpProcName);
}

void zuDynLibLoaderSetAutoFree(HDYNLOADER handle, bool bauto) {
  if (handle != nullptr) static_cast<ZUDynLoadShdLib*>(handle)->SetAutoFree(bauto);
}

// Deleting nullptr has no effect; otherwise the destructor decides whether the library is
// unloaded.
void zuDynLibLoaderDestory(HDYNLOADER handle) { delete static_cast<ZUDynLoadShdLib*>(handle); }
