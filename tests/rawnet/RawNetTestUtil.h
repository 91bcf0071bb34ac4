#ifndef ZU_TESTS_RAWNET_RAWNETTESTUTIL_H
#define ZU_TESTS_RAWNET_RAWNETTESTUTIL_H

// Helpers of the namespace tests of the raw tools: one veth pair per suite, a plain packet
// socket to watch the wire, and a pipe by which the two sides tell each other when to go on.

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ZuNetNs.h"
#include "ZuTestSupport.h"

namespace rawtest {

// The suite's veth pair, made once.
// *fault: the pair was made but carried no traffic.
inline zu::test::VethPair* Pair(std::string* why, bool* fault) {
  static zu::test::VethPair* pair = nullptr;
  static std::string reason;
  static bool broken = false;
  static bool tried = false;
  if (!tried) {
    tried = true;
    pair = new zu::test::VethPair();
    if (!pair->Start(&reason, &broken)) {
      delete pair;
      pair = nullptr;
    }
  }
  *why = reason;
  *fault = broken;
  return pair;
}

// Skips where namespaces cannot be made; fails where the pair was made but is silent.
#define RAWTEST_PAIR(var)                                  \
  std::string why_;                                        \
  bool fault_ = false;                                     \
  zu::test::VethPair* var = rawtest::Pair(&why_, &fault_); \
  if (var == nullptr && fault_) FAIL() << why_;            \
  if (var == nullptr) GTEST_SKIP() << why_

// Inside a body: "SKIP:..." when this system has no packet sockets (emulators).
inline std::string PacketSocketsMissing() {
  int s = socket(AF_PACKET, SOCK_RAW, htons(0x88b5));
  if (s < 0) return std::string("SKIP:no packet sockets here: ") + strerror(errno);
  close(s);
  return "";
}

// One-way signal between the two sides (made before the bodies are spawned).
class Signal {
 public:
  Signal() {
    if (pipe(m_fd) != 0) m_fd[0] = m_fd[1] = -1;
  }
  ~Signal() {
    close(m_fd[0]);
    close(m_fd[1]);
  }
  void Give() const {
    char c = 'g';
    if (write(m_fd[1], &c, 1) != 1) {
    }
  }
  // Readable once given (for a poll that does not take the signal).
  int ReadFd() const { return m_fd[0]; }
  bool Take(int ms = 10000) const {
    pollfd p = {m_fd[0], POLLIN, 0};
    char c;
    return poll(&p, 1, ms) == 1 && read(m_fd[0], &c, 1) == 1;
  }

 private:
  int m_fd[2];
};

inline int IfIndex(const char* name) { return static_cast<int>(if_nametoindex(name)); }

inline std::string Mac(const char* name) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr;
  memset(&ifr, 0, sizeof(ifr));
  snprintf(ifr.ifr_name, IFNAMSIZ, "%s", name);
  std::string mac;
  if (s >= 0 && ioctl(s, SIOCGIFHWADDR, &ifr) == 0) mac.assign(ifr.ifr_hwaddr.sa_data, 6);
  if (s >= 0) close(s);
  return mac;
}

// A plain packet socket of one EtherType on eth0.
class Capture {
 public:
  explicit Capture(unsigned type) {
    m_sock = socket(AF_PACKET, SOCK_RAW, htons(static_cast<uint16_t>(type)));
    if (m_sock < 0) return;
    sockaddr_ll a;
    memset(&a, 0, sizeof(a));
    a.sll_family = AF_PACKET;
    a.sll_protocol = htons(static_cast<uint16_t>(type));
    a.sll_ifindex = IfIndex("eth0");
    bind(m_sock, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  }
  ~Capture() {
    if (m_sock >= 0) close(m_sock);
  }
  bool ok() const { return m_sock >= 0; }
  // One frame, or empty after ms.
  std::string Next(int ms) {
    pollfd p = {m_sock, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return "";
    char buf[2048];
    ssize_t n = recv(m_sock, buf, sizeof(buf), 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  int fd() const { return m_sock; }

 private:
  int m_sock = -1;
};

inline std::string Expect(const zu::test::NsRun& run) {
  if (!run.ran) return "SKIP:" + run.why;
  return run.report;
}

}  // namespace rawtest

#endif
