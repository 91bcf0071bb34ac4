/*
 * Polls conditions against the monotonic clock and picks TCP ports by trying to bind them. The
 * same clock helps seed the port generator, so two runs with the same process id still tend to
 * draw different ports.
 */
#include "ZuWaitSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <random>

namespace zu {
namespace test {

int64_t MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool WaitFor(const std::function<bool()>& cond, int limitMs) {
  int64_t end = MonotonicMs() + limitMs;
  while (!cond()) {
    // cond is asked once more after the deadline, so a change during the last sleep still counts.
    if (MonotonicMs() > end) return cond();
    usleep(2000);
  }
  return true;
}

int FreePort() {
  int lo = 32768;
  if (FILE* f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    int a = 0, b = 0;
    if (fscanf(f, "%d %d", &a, &b) == 2 && a > 0) lo = a;
    fclose(f);
  }
  static std::mutex lock;
  static std::mt19937 rng(static_cast<unsigned>(getpid()) * 2654435761u ^
                          static_cast<unsigned>(MonotonicMs()));
  for (int attempt = 0; attempt < 500 && lo > 3000; ++attempt) {
    int port;
    {
      std::lock_guard<std::mutex> g(lock);
      // With lo at 32768 this draws from 2000 to 32767, ending just below the local port range.
      port = 2000 + static_cast<int>(rng() % static_cast<unsigned>(lo - 2000));
    }
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    close(s);
    if (ok) return port;
  }
  // The fallback binds port 0, so the system chooses, and getsockname reads the choice back.
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t l = sizeof(a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
  close(s);
  return ntohs(a.sin_port);
}

}  // namespace test
}  // namespace zu
