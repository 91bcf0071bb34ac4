#include "VID_IDE_Tool/CommonSDK/RazConfigFile.h"

#include <stdio.h>
#include <unistd.h>

#include <string>

std::recursive_mutex& RazConfigFileMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

bool RazConfigSaveXml(HXML xml, const char* path) {
  if (xml == nullptr || path == nullptr) return false;
  std::string tmp = std::string(path) + ".tmp." + std::to_string(static_cast<long>(getpid()));
  if (!zuXmlSetOutputFile(xml, tmp.c_str()) || !zuXmlSaveToFile(xml)) {
    unlink(tmp.c_str());
    return false;
  }
  if (rename(tmp.c_str(), path) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}
