#ifndef ZU_TESTS_SKARN_SKARNTESTUTIL_H
#define ZU_TESTS_SKARN_SKARNTESTUTIL_H

// Helpers of the database manager tests.

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "FakeVdoControl.h"
#include "ZuTestSupport.h"
#include "ZuVdoManagerTesting.h"
#include "database/ZuVdoManager.h"

extern char** environ;

namespace zu {
namespace test {

#if defined(ZU_DEBUG_NAMES) && ZU_DEBUG_NAMES
#define SKARN_LIB(stem) "lib" stem "d.so"
#else
#define SKARN_LIB(stem) "lib" stem ".so"
#endif

// The state of the test backend that the manager's loader has loaded, or null.
inline FakeVdoState* FakeState() {
  for (const char* name : {SKARN_LIB("olvek"), SKARN_LIB("silvar")}) {
    void* lib = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
    if (!lib) continue;
    auto fn = reinterpret_cast<PFN_FakeVdoControl>(dlsym(lib, "FakeVdoControl"));
    dlclose(lib);  // drops the reference taken here; the loader keeps its own
    if (fn) return fn();
  }
  return nullptr;
}

// The manager with its inner state in view.
class ManagerProbe : public CVdoManager {
 public:
  int Reconnecting() const { return m_bIsReConnecting; }
  ZuSystemTime ReconnectStart() const { return m_zuReConnectingTime; }
  size_t Registered() const { return m_mapVdorw.size(); }
  const std::string& ServerText() const { return m_strDBServer; }
  void SetType(int type) { m_nDBType = type; }
  // Cycles of 100 x cycleStepMs, rebuild waits of 6 x waitStepMs.
  void Fast(unsigned int cycleStepMs, unsigned int waitStepMs) {
    zuVdoManagerSetTestTiming(this, cycleStepMs, waitStepMs);
  }
};

// Runs a host program with arguments; its exit status (-1 when it could not run).
inline int RunHost(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace test
}  // namespace zu

#endif
