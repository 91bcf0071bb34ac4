/*
 * Reads a fixed list of option keys from the "setting" section of qorv_opt.ini once, on the first
 * lookup, and keeps the values found in a map. GetOpt triggers the load itself, so callers need no
 * set-up call. PrintKeys does not, and shows a count of 0 until something has loaded.
 */
#include "os/ZuUtilsCfg.h"

#include <stdio.h>

#include "ini/ZuIniAccess.h"
#include "os/ZuProfileIni.h"

CUtilsCfg g_theUtilsCfg;

CUtilsCfg::CUtilsCfg() : m_bLoaded(false) {
  m_lsKeys.push_back("knet_log");
  m_lsKeys.push_back("mc_log");
  m_lsKeys.push_back("ti_log");
}

CUtilsCfg::~CUtilsCfg() {}

void CUtilsCfg::Load() {
  // Several threads may ask for their first option at once: every one of them waits until
  // the map is complete.
  std::call_once(m_once, [this] {
    ZUProfileIni ini("qorv_opt.ini", 0);
    for (const std::string& key : m_lsKeys) {
      std::string value;
      if (!zu::ini::ReadValue(ini.GetFileFullPath(), "setting", key.c_str(), &value)) continue;
      char szBuffer[1024];
      zu::ini::CopyCut(value, szBuffer, sizeof(szBuffer));
      m_mpOpt[key] = szBuffer;
    }
    m_bLoaded = true;
  });
}

const std::string& CUtilsCfg::GetOpt(const char* key) {
  Load();
  if (!key) return m_strEmpty;
  std::map<std::string, std::string>::const_iterator it = m_mpOpt.find(key);
  // A key outside the list and a listed key that the file lacks both give the shared empty string.
  return it == m_mpOpt.end() ? m_strEmpty : it->second;
}

void CUtilsCfg::PrintKeys() {
  for (const std::string& key : m_lsKeys) printf("%s\n", key.c_str());
  printf("loaded opt item count=%d\n", static_cast<int>(m_mpOpt.size()));
}
