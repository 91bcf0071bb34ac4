#ifndef ZU_TESTS_SUPPORT_ZUFAULTSUPPORT_H
#define ZU_TESTS_SUPPORT_ZUFAULTSUPPORT_H

// Faults of the local machine for tests of code that keeps data in files: a full file system
// (a small tmpfs in a private mount namespace), no descriptors left, and a process killed
// while it works.

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <string>

namespace zu {
namespace test {

// The outcome of a body run in a child process.
struct ChildOutcome {
  bool skipped = false;  // the child could not be set up; reason says why
  std::string reason;
  int status = -1;       // the body's answer (0: all held), or -1 when the child did not exit
};

// Runs body in a forked child that has its own mount namespace with a tmpfs of `bytes` bytes
// mounted on dir (made when missing). The mount disappears with the child. Skipped when not
// root, under an emulator, or when the kernel refuses the namespace or the mount. The body's
// diagnostics go to standard error.
ChildOutcome RunOnSmallTmpfs(const std::string& dir, size_t bytes, const std::function<int()>& body);

// Fills the file system holding dir until a write fails: a file "ballast" in dir. The bytes
// that did fit.
long long FillFileSystem(const std::string& dir);

// While it lives, no further descriptor can be opened by this process (EMFILE).
class NoFreeDescriptors {
 public:
  NoFreeDescriptors();
  ~NoFreeDescriptors();
  bool Active() const { return m_active; }
  NoFreeDescriptors(const NoFreeDescriptors&) = delete;
  NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

 private:
  struct rlimit m_old;
  bool m_active = false;
};

// Runs body in a forked child and kills it with SIGKILL after delayUs microseconds (or when it
// returns, if sooner). true when the child was killed rather than having ended by itself.
bool RunAndKill(const std::function<void()>& body, long delayUs);

// The id of a process that has just ended (for names a process left behind).
pid_t EndedProcessId();

// Whether a process with this id exists now.
bool ProcessAlive(pid_t pid);

}  // namespace test
}  // namespace zu

#endif
