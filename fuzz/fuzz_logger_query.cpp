// Typed log queries over arbitrary file bytes, with and without a time window.
// Input: the bytes of one typed log file.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "log/ZuLogger.h"

namespace {

// Each input overwrites one log file in a temporary directory made once per process. A logger
// handle kept across inputs then runs three queries, after which the fetched items are drained and
// checked, followed by the section names.
std::string Dir() {
  static std::string dir = [] {
    char templ[] = "/tmp/zufuzzlog.XXXXXX";
    return std::string(mkdtemp(templ));
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static void* h = zuLoggerCreate();
  // The name carries section "cam" and a stamp of noon on 2 January 2024, inside the window from 1
  // to 3 January used below.
  std::string path = Dir() + "/cam_running20240102120000000.log";
  FILE* fp = fopen(path.c_str(), "wb");
  if (!fp) return 0;
  fwrite(data, 1, size, fp);
  fclose(fp);
  ZuSystemTime begin = {2024, 1, 0, 1, 0, 0, 0, 0}, end = {2024, 1, 0, 3, 0, 0, 0, 0};
  zuLoggerQueryBySection(h, Dir().c_str(), "cam", -1);
  zuLoggerQuery(h, Dir().c_str(), nullptr, -1, begin, end);
  zuLoggerQuery(h, Dir().c_str(), "cam", 1, begin, end);
  LogItem item;
  while (zuLoggerFetchLog(h, &item) > 0) {
    // strnlen returns the full array size when no terminator is found.
    if (strnlen(item.szLog, sizeof(item.szLog)) == sizeof(item.szLog) ||
        strnlen(item.szSection, sizeof(item.szSection)) == sizeof(item.szSection))
      abort();
  }
  zuLoggerQuerySections(h, Dir().c_str());
  char section[64];
  while (zuLoggerFetchSection(h, section) > 0) {
  }
  return 0;
}
