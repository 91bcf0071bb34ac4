// The message centre's settings file ("<exe dir>\DozMC.ini") with any content.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "MCLogger.h"

// The path is looked up once and the file is overwritten on each run. It is closed before the read
// so that buffered bytes have reached it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = DozMCConfig::CAppConfigInfo::FilePath();
  if (size > 4096) return 0;
  FILE* fp = fopen(path.c_str(), "wb");
  if (fp == nullptr) return 0;
  fwrite(data, 1, size, fp);
  fclose(fp);
  DozMCConfig::CAppConfigInfo cfg;
  cfg.ReadUIConfigInfo();
  // Zero passes for both fields; month 13 or day 32 traps.
  if (cfg.m_stLogDate.wMonth > 12 || cfg.m_stLogDate.wDay > 31) __builtin_trap();
  return 0;
}
