#ifndef ZU_TESTS_SUPPORT_ZUSILENTLISTENER_H
#define ZU_TESTS_SUPPORT_ZUSILENTLISTENER_H

// A server that never answers: a loopback listener that accepts nothing and whose accept queue
// is already full, so the kernel drops every further connection request and a client's connect
// hangs until its own time-out, as against a host that is switched off. Header only.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "ZuWaitSupport.h"

namespace zu {
namespace test {

class SilentListener {
 public:
  SilentListener() {
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        listen(m_listen, 0) != 0 ||
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    m_port = ntohs(a.sin_port);
    // Backlog 0 queues one connection; the second and later ones fill what is left.
    for (int i = 0; i < 3; ++i) {
      int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
      m_fillers.push_back(s);
    }
    m_baseline = PendingConnects();
  }
  ~SilentListener() {
    for (int s : m_fillers) close(s);
    if (m_listen >= 0) close(m_listen);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  // 0 when the listener could not be set up.
  int Port() const { return m_port; }

  // Connects to the listener that are waiting for an answer (SYN sent), the fillers' included.
  int PendingConnects() const {
    FILE* f = fopen("/proc/net/tcp", "r");
    if (f == nullptr) return 0;
    char line[512];
    char want[16];
    snprintf(want, sizeof(want), ":%04X", m_port);
    int n = 0;
    while (fgets(line, sizeof(line), f) != nullptr) {
      char local[64], remote[64];
      unsigned state = 0;
      if (sscanf(line, " %*d: %63s %63s %x", local, remote, &state) != 3) continue;
      if (state == 2 && strstr(remote, want) != nullptr) ++n;  // TCP_SYN_SENT
    }
    fclose(f);
    return n;
  }

  // Waits until a connect beyond the fillers' own is hanging.
  bool WaitForHangingConnect(int limitMs) const {
    return WaitFor([this] { return PendingConnects() > m_baseline; }, limitMs);
  }

 private:
  int m_listen = -1;
  int m_port = 0;
  int m_baseline = 0;
  std::vector<int> m_fillers;
};

}  // namespace test
}  // namespace zu

#endif
