#ifndef ZU_RAZ_ZUPLUGINS_H
#define ZU_RAZ_ZUPLUGINS_H

// A small plug-in loader, header only: every library in one directory whose name matches a
// '*' pattern and that exports both
//   IPluginsInterface* CreateObjects(long type)          objects of a type, or NULL
//   long DestoryObjects(IPluginsInterface* obj, long type)   1 when it freed its own object
// is loaded; the container asks the libraries for objects and gives each object back only to
// the library that made it.

#include <string.h>

#include <list>
#include <map>
#include <string>

#include "file/ZuFileFinder.h"
#include "os/ZuDynLib.h"
#include "os/ZuExport.h"
#include "os/ZuSync.h"

// Base of every plug-in object. Default visibility: plug-in objects are cross-cast between
// their bases in other libraries.
class ZU_API IPluginsInterface {
 public:
  IPluginsInterface() : type(0) { memset(m_tszPluginsIdentify, 0, sizeof(m_tszPluginsIdentify)); }
  virtual ~IPluginsInterface() {}
  virtual const char* GetPluginsIdentify() { return nullptr; }
  virtual void SetPluginsIdentify(const char* /*szIdentify*/) {}
  virtual long GetType() { return type; }
  virtual void SetType(long nType) { type = nType; }

  char m_tszPluginsIdentify[260];
  long type;
};

typedef IPluginsInterface* (*PCreateObjects)(long type);
typedef long (*PDestoryObjects)(IPluginsInterface* obj, long type);

// One loaded library.
class CPluginsModule {
 public:
  CPluginsModule() : m_dynLoad(nullptr), m_pCreatePlugins(nullptr), m_pDestoryPlugins(nullptr) {}
  virtual ~CPluginsModule() { Destroy(); }

  // Loads the library and finds both exports: 1; otherwise frees it and answers 0.
  int Init(const char* path) {
    Destroy();
    m_dynLoad = zuDynLibLoaderCreate();
    if (m_dynLoad == nullptr) return 0;
    if (zuDynLibLoaderLoad(m_dynLoad, path)) {
      m_pCreatePlugins =
          reinterpret_cast<PCreateObjects>(zuDynLibLoaderGetProc(m_dynLoad, "CreateObjects"));
      m_pDestoryPlugins =
          reinterpret_cast<PDestoryObjects>(zuDynLibLoaderGetProc(m_dynLoad, "DestoryObjects"));
      if (m_pCreatePlugins != nullptr && m_pDestoryPlugins != nullptr) return 1;
      zuDynLibLoaderFree(m_dynLoad);
    }
    Destroy();
    return 0;
  }

  void Destroy() {
    zuDynLibLoaderDestory(m_dynLoad);  // closes the library (auto-free)
    m_dynLoad = nullptr;
    m_pCreatePlugins = nullptr;
    m_pDestoryPlugins = nullptr;
  }

  HDYNLOADER m_dynLoad;
  PCreateObjects m_pCreatePlugins;
  PDestoryObjects m_pDestoryPlugins;

 private:
  CPluginsModule(const CPluginsModule&) = delete;
  CPluginsModule& operator=(const CPluginsModule&) = delete;
};

// The loaded libraries and the objects they handed out.
class CPluginsContainer {
 public:
  CPluginsContainer() : m_mutex(zuCreateMutex()) {}
  virtual ~CPluginsContainer() {
    UnloadPlugins();
    zuDestroyMutex(m_mutex);
  }

  // Loads every regular file of `dir` matching `filter`, in directory order; paths that do
  // not load or lack an export go to `errors` (when not null).
  void LoadPlugins(const char* dir, const char* filter, std::list<std::string>* errors) {
    std::string base = dir ? dir : "";
    if (base.empty() || base[base.size() - 1] != '/') base += '/';
    std::list<std::string> paths;
    void* finder = zuFileFinderCreate(base.c_str());
    if (finder != nullptr) {
      // The first FindNext after Find answers the same entry again: each name is taken once.
      if (zuFileFinderFind(finder, filter)) {
        std::list<std::string> seen;
        do {
          char name[512] = {0};
          zuFileFinderGetName(finder, name);
          if (zuFileFinderIsDots(finder) || zuFileFinderIsDirectory(finder)) continue;
          std::string path = base + name;
          bool dup = false;
          for (const std::string& p : paths) dup = dup || p == path;
          if (!dup) paths.push_back(path);
        } while (zuFileFinderFindNext(finder));
      }
      zuFileFinderDestory(finder);
    }
    for (const std::string& path : paths) {
      CPluginsModule* module = new CPluginsModule();
      if (module->Init(path.c_str())) {
        CZUAutoMutex hold(m_mutex);
        m_vPluginsModule.push_back(module);
      } else {
        delete module;
        if (errors != nullptr) errors->push_back(path);
      }
    }
  }

  // Asks every library, in load order, for an object of `type`; each object gets its type
  // and is remembered with the library that made it.
  std::list<IPluginsInterface*> QueryObjects(long type) {
    std::list<IPluginsInterface*> found;
    CZUAutoMutex hold(m_mutex);
    for (CPluginsModule* module : m_vPluginsModule) {
      IPluginsInterface* obj = nullptr;
      try {
        obj = module->m_pCreatePlugins(type);
        if (obj == nullptr) continue;
        obj->SetType(type);
        m_owner[obj] = module;
        found.push_back(obj);
      } catch (...) {
        if (obj != nullptr) GiveBack(module, obj);
      }
    }
    return found;
  }

  // Gives each object back to the library that made it; objects that no library of this
  // container made are left alone. Exceptions of a library are swallowed.
  void ReleaseObjects(const std::list<IPluginsInterface*>& objects) {
    CZUAutoMutex hold(m_mutex);
    for (IPluginsInterface* obj : objects) {
      if (obj == nullptr) continue;
      std::map<IPluginsInterface*, CPluginsModule*>::iterator it = m_owner.find(obj);
      if (it == m_owner.end()) continue;
      CPluginsModule* module = it->second;
      m_owner.erase(it);
      GiveBack(module, obj);
    }
  }

  // Whether a library of this container made the object.
  bool IsPluginObject(IPluginsInterface* obj) {
    CZUAutoMutex hold(m_mutex);
    return m_owner.count(obj) != 0;
  }

  // Unloads every library. Objects not given back before stay with their libraries' fate.
  void UnloadPlugins() {
    CZUAutoMutex hold(m_mutex);
    for (CPluginsModule* module : m_vPluginsModule) {
      module->Destroy();
      delete module;
    }
    m_vPluginsModule.clear();
    m_owner.clear();
  }

  std::list<CPluginsModule*> m_vPluginsModule;
  HZUMutex m_mutex;  // guards the library list and the owners

 private:
  static void GiveBack(CPluginsModule* module, IPluginsInterface* obj) {
    try {
      module->m_pDestoryPlugins(obj, obj->GetType());
    } catch (...) {
    }
  }

  std::map<IPluginsInterface*, CPluginsModule*> m_owner;
  CPluginsContainer(const CPluginsContainer&) = delete;
  CPluginsContainer& operator=(const CPluginsContainer&) = delete;
};

#endif
