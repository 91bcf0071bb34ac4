/*
 * Puts code under faults of the operating system: a full file system, no free descriptors, a
 * sudden kill and the id of an ended process. The disk and kill helpers run the body in a forked
 * child, so its changes to memory are lost to the caller and just the way it ended comes back. The
 * descriptor limit instead applies to the calling process until the guard object is destroyed.
 */
#include "ZuFaultSupport.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "ZuTestSupport.h"

namespace zu {
namespace test {

namespace {
// Both codes lie above 70, the highest status passed on for a body, so the parent can tell a
// failed setup from a body's result.
const int kSetupFailed = 77;
const int kMountFailed = 78;
}  // namespace

ChildOutcome RunOnSmallTmpfs(const std::string& dir, size_t bytes, const std::function<int()>& body) {
  ChildOutcome out;
  if (geteuid() != 0) {
    out.skipped = true;
    out.reason = "mounting a tmpfs needs root";
    return out;
  }
  if (UnderEmulation()) {
    out.skipped = true;
    out.reason = "mount namespaces are not available under the emulator";
    return out;
  }
  mkdir(dir.c_str(), 0755);
  // Buffered output would otherwise be copied into the child and written twice.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    out.skipped = true;
    out.reason = std::string("fork: ") + strerror(errno);
    return out;
  }
  if (pid == 0) {
    // Without the private remount, the tmpfs could spread to the parent's namespace through a
    // shared root.
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      _exit(kSetupFailed);
    std::string opts = "size=" + std::to_string(bytes);
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) != 0) _exit(kMountFailed);
    int rc = body();
    fflush(nullptr);
    _exit(rc < 0 || rc > 70 ? 70 : rc);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kSetupFailed) {
    out.skipped = true;
    out.reason = "no private mount namespace here (unshare refused)";
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == kMountFailed) {
    out.skipped = true;
    out.reason = "tmpfs cannot be mounted here";
  } else {
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return out;
}

long long FillFileSystem(const std::string& dir) {
  int fd = open((dir + "/ballast").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  static char block[4096];
  memset(block, 'b', sizeof block);
  long long total = 0;
  size_t chunk = sizeof block;
  while (chunk > 0) {
    ssize_t n = write(fd, block, chunk);
    if (n > 0) {
      total += n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // Another error halves the chunk too, so the loop ends: 4096, 2048, down to 1, then 0.
      chunk /= 2;  // the tail of the last block, down to single bytes
    }
  }
  close(fd);
  return total;
}

NoFreeDescriptors::NoFreeDescriptors() {
  if (getrlimit(RLIMIT_NOFILE, &m_old) != 0) return;
  // The lowest free descriptor becomes the limit: every later open fails with EMFILE.
  int probe = fcntl(0, F_DUPFD, 0);
  if (probe < 0) return;
  close(probe);
  // Descriptors above the lowest free one may be open too; those stay usable.
  struct rlimit lim = m_old;
  // The limit is one above the highest usable number: with 0 to 4 open, probe and limit are 5.
  lim.rlim_cur = static_cast<rlim_t>(probe);
  m_active = setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

NoFreeDescriptors::~NoFreeDescriptors() {
  if (m_active) setrlimit(RLIMIT_NOFILE, &m_old);
}

bool RunAndKill(const std::function<void()>& body, long delayUs) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    body();
    _exit(0);
  }
  struct timespec ts;
  ts.tv_sec = delayUs / 1000000;
  ts.tv_nsec = (delayUs % 1000000) * 1000;
  // The time left is written back to ts, so an interrupted sleep goes on.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // False if the body ended before the kill.
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

pid_t EndedProcessId() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  if (pid > 0) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  return pid;
}

// EPERM still proves that the process exists.
bool ProcessAlive(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace test
}  // namespace zu
