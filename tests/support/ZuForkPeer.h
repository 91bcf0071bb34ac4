#ifndef ZU_TESTS_SUPPORT_ZUFORKPEER_H
#define ZU_TESTS_SUPPORT_ZUFORKPEER_H

// A peer in a process of its own: body runs in a forked child; Join answers its exit code (-1
// when it had to be ended). The body may tell the test it is ready (Ready) and wait until the
// test releases it (Held), keeping its connections open meanwhile, and may report numbers back
// (Report in the child, TakeReport in the test).

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "ZuWaitSupport.h"

namespace zu {
namespace test {

class ForkedPeer {
 public:
  explicit ForkedPeer(const std::function<int()>& body) {
    if (pipe(m_ready) != 0 || pipe(m_release) != 0 || pipe(m_report) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      close(m_ready[0]);
      close(m_release[1]);
      close(m_report[0]);
      int code = 99;
      try {
        code = body();
      } catch (...) {
      }
      _exit(code);
    }
    close(m_ready[1]);
    close(m_release[0]);
    close(m_report[1]);
  }
  ~ForkedPeer() {
    Release();
    Join(0);
    if (m_ready[0] >= 0) close(m_ready[0]);
    if (m_report[0] >= 0) close(m_report[0]);
  }
  ForkedPeer(const ForkedPeer&) = delete;
  ForkedPeer& operator=(const ForkedPeer&) = delete;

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
  void Report(long long value) {
    if (write(m_report[1], &value, sizeof(value)) != static_cast<ssize_t>(sizeof(value))) _exit(97);
  }
  // In the test.
  bool WaitReady(int timeoutMs) {
    pollfd p = {m_ready[0], POLLIN, 0};
    char c;
    return poll(&p, 1, timeoutMs) == 1 && read(m_ready[0], &c, 1) == 1;
  }
  // The next number the child reported; false when none came in time.
  bool TakeReport(long long& value, int timeoutMs) {
    pollfd p = {m_report[0], POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1 &&
           read(m_report[0], &value, sizeof(value)) == static_cast<ssize_t>(sizeof(value));
  }
  void Release() {
    if (m_release[1] >= 0) close(m_release[1]);
    m_release[1] = -1;
  }
  int Join(int timeoutMs) {
    if (m_pid <= 0) return m_code;
    int status = 0;
    const int64_t end = MonotonicMs() + timeoutMs;
    pid_t done = 0;
    while ((done = waitpid(m_pid, &status, WNOHANG)) == 0 && MonotonicMs() < end) usleep(10 * 1000);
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
  int m_report[2] = {-1, -1};
};

}  // namespace test
}  // namespace zu

#endif
