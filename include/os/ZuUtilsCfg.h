#ifndef ZU_OS_ZUUTILSCFG_H
#define ZU_OS_ZUUTILSCFG_H

// The process-wide options file "qorv_opt.ini" (working directory, section "setting"),
// read once on first use. Keys: "knet_log" (KNet's log file), "mc_log", "ti_log".

#include <list>
#include <map>
#include <mutex>
#include <string>

#include "os/ZuExport.h"

class ZU_API CUtilsCfg {
 public:
  CUtilsCfg();
  ~CUtilsCfg();

  // Reads the options file on the first call (exactly once, whichever threads call it);
  // later calls do nothing. Values are cut to 1,023 bytes.
  void Load();
  // The stored text of a key, or the empty text when the key is null or absent. Loads first.
  const std::string& GetOpt(const char* key);
  // Each listed key on its own line, then "loaded opt item count=<keys found>".
  void PrintKeys();

 private:
  CUtilsCfg(const CUtilsCfg&) = delete;
  CUtilsCfg& operator=(const CUtilsCfg&) = delete;

  bool m_bLoaded;
  std::map<std::string, std::string> m_mpOpt;
  std::list<std::string> m_lsKeys;
  std::string m_strEmpty;
  std::once_flag m_once;
};

// The one instance of the process.
extern ZU_API CUtilsCfg g_theUtilsCfg;

#endif
