#ifndef ZU_OS_ZUSEAMS_H
#define ZU_OS_ZUSEAMS_H

// Process-wide hooks through which the family reaches the host: every shell command and
// every fixed system path. The defaults are the real thing; tests replace them.

#include <stdio.h>

#include <string>

#include "os/ZuExport.h"

typedef int (*ZuSystemFn)(const char* szCommand);
typedef FILE* (*ZuPopenFn)(const char* szCommand, const char* szMode);
typedef int (*ZuPcloseFn)(FILE* fp);

struct ZuCommandRunner {
  ZuSystemFn pfnSystem;
  ZuPopenFn pfnPopen;
  ZuPcloseFn pfnPclose;
};

// Installs a runner (copied); null restores system()/popen()/pclose().
ZU_API void zuSetCommandRunner(const ZuCommandRunner* pRunner);
// Run a shell command / open a pipe through the installed runner.
ZU_API int zuRunSystem(const char* szCommand);
ZU_API FILE* zuRunPopen(const char* szCommand, const char* szMode);
ZU_API int zuRunPclose(FILE* fp);

// Prefix put in front of fixed system paths ("/proc/stat", "/etc/network/interfaces" ...).
// Empty (the default) means the real root. Null resets it.
ZU_API void zuSetRootPrefix(const char* szPrefix);
// The path to open for an absolute system path, with the prefix applied.
ZU_API std::string zuRootPath(const char* szAbsolutePath);

#endif
