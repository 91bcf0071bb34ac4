/*
 * Runs shell commands and builds file paths through process-wide settings that can be replaced,
 * and ends the process for failed assertions. Each command call fetches the current function
 * table, at first the C library's. One mutex guards both the table and the path prefix.
 */
#include "os/ZuSeams.h"

#include <stdio.h>
#include <stdlib.h>

#include <mutex>

#include "os/ZuAssert.h"

namespace zu {
[[noreturn]] void AssertFail(const char* text, const char* file, unsigned line, const char* func) {
  fflush(stdout);
  fprintf(stderr, "%s: %s:%u: %s: Assertion `%s' failed.\n", program_invocation_short_name, file,
          line, func, text);
  fflush(stderr);
  abort();
}
}  // namespace zu

namespace {
std::mutex g_seamLock;
ZuCommandRunner g_runner = {::system, ::popen, ::pclose};
std::string g_rootPrefix;

// Returns a copy, so the lock is free again before a possibly long command runs.
ZuCommandRunner CurrentRunner() {
  std::lock_guard<std::mutex> guard(g_seamLock);
  return g_runner;
}
}  // namespace

void zuSetCommandRunner(const ZuCommandRunner* pRunner) {
  std::lock_guard<std::mutex> guard(g_seamLock);
  if (pRunner == nullptr) {
    g_runner = ZuCommandRunner{::system, ::popen, ::pclose};
  } else {
    // The table is copied; its three pointers are called unchecked, so all must be set.
    g_runner = *pRunner;
  }
}

int zuRunSystem(const char* szCommand) { return CurrentRunner().pfnSystem(szCommand); }

FILE* zuRunPopen(const char* szCommand, const char* szMode) {
  return CurrentRunner().pfnPopen(szCommand, szMode);
}

int zuRunPclose(FILE* fp) { return CurrentRunner().pfnPclose(fp); }

void zuSetRootPrefix(const char* szPrefix) {
  std::lock_guard<std::mutex> guard(g_seamLock);
  g_rootPrefix = szPrefix ? szPrefix : "";
}

std::string zuRootPath(const char* szAbsolutePath) {
  std::lock_guard<std::mutex> guard(g_seamLock);
  // Plain joining: "/tmp/r" and "/proc/stat" give "/tmp/r/proc/stat".
  return g_rootPrefix + (szAbsolutePath ? szAbsolutePath : "");
}
