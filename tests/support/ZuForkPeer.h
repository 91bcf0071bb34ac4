#ifndef ZU_TESTS_SUPPORT_ZUFORKPEER_H
#define ZU_TESTS_SUPPORT_ZUFORKPEER_H

// A peer in a process of its own, for tests that show a fault from outside.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "ZuWaitSupport.h"

namespace zu {
namespace test {

// A hostile peer: body runs in a child process; Join answers its exit code (-1 when it had to
// be ended). The body may tell the test it is ready (Ready) and wait until the test releases
// it (Held), keeping its connections open meanwhile.
class ForkedPeer {
 public:
  explicit ForkedPeer(const std::function<int()>& body) {
    if (pipe(m_ready) != 0 || pipe(m_release) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      close(m_ready[0]);
      close(m_release[1]);
      int code = 99;
      try {
        code = body();
      } catch (...) {
      }
      _exit(code);
    }
    close(m_ready[1]);
    close(m_release[0]);
  }
  ~ForkedPeer() {
    Release();
    Join(0);
    if (m_ready[0] >= 0) close(m_ready[0]);
  }
  // In the child.
  void Ready() {
    char c = 'r';
    if (write(m_ready[1], &c, 1) != 1) _exit(98);
  }
  void Held() {
    char c;
    while (read(m_release[0], &c, 1) > 0) {
    }
  }
  // In the test.
  bool WaitReady(int timeoutMs) {
    pollfd p = {m_ready[0], POLLIN, 0};
    char c;
    return poll(&p, 1, timeoutMs) == 1 && read(m_ready[0], &c, 1) == 1;
  }
  void Release() {
    if (m_release[1] >= 0) close(m_release[1]);
    m_release[1] = -1;
  }
  int Join(int timeoutMs) {
    if (m_pid <= 0) return m_code;
    int status = 0;
    const int64_t end = zu::test::MonotonicMs() + timeoutMs;
    pid_t done = 0;
    while ((done = waitpid(m_pid, &status, WNOHANG)) == 0 && zu::test::MonotonicMs() < end)
      usleep(10 * 1000);
    if (done == 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, &status, 0);
    }
    m_code = done == m_pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m_pid = -1;
    return m_code;
  }

 private:
  pid_t m_pid = -1;
  int m_code = -1;
  int m_ready[2] = {-1, -1};
  int m_release[2] = {-1, -1};
};

}  // namespace test
}  // namespace zu

#endif
