#include "VID_IDE_Tool/CommonSDK/RazConfigFile.h"

#include <stdio.h>
#include <unistd.h>

#include <string>

#include "ZuSafeFile.h"

std::recursive_mutex& RazConfigFileMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

bool RazConfigSaveXml(HXML xml, const char* path) {
  if (xml == nullptr || path == nullptr) return false;
  // Beside the file a link names, under a short name of its own; the link stays a link. The
  // temporary stays open (locked) until it is renamed, so no clean-up takes it for a leftover.
  std::string target, tmp;
  zu::internal::UniqueFd fd;
  if (!zu::internal::ResolveSaveTarget(path, &target) ||
      !zu::internal::CreateSaveTemporary(target, 0666, &tmp, &fd))
    return false;
  if (!zuXmlSetOutputFile(xml, tmp.c_str()) || !zuXmlSaveToFile(xml)) {
    unlink(tmp.c_str());
    return false;
  }
  if (rename(tmp.c_str(), target.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}
