// ICMP echo: round trips and the link grade.

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ZuInternal.h"
#include "network/ZuUdp.h"
#include "network/linux/ZuNetPackets.h"
#include "time/ZuTime.h"

namespace {

const int kReplyWaitMs = 2000;
// Charged for a lost try in the mean. It lies well above the reply wait, so a loss weighs more
// than a slow reply, and it equals the NETBLOCKED threshold, so losing every try gives that grade.
const int kLostMs = 5000;
const int kStateTries = 10;

using zu::internal::NowMs;

}  // namespace

// The echo identifier has 16 bits, so the process id is cut to fit: 70000 becomes 4464.
CZUPingTool::CZUPingTool() : m_sock(-1), m_id(static_cast<unsigned short>(getpid() & 0xffff)) {}

CZUPingTool::~CZUPingTool() {
  if (m_sock >= 0) close(m_sock);
}

bool CZUPingTool::Ping(const char* szIP, int nTimes, int* pnResultMiliSec) {
  if (szIP == nullptr || nTimes < 1 || pnResultMiliSec == nullptr) return false;
  memset(pnResultMiliSec, 0, sizeof(int) * static_cast<size_t>(nTimes));
  struct sockaddr_in to;
  memset(&to, 0, sizeof(to));
  to.sin_family = AF_INET;
  if (inet_pton(AF_INET, szIP, &to.sin_addr) != 1) return false;
  if (m_sock < 0) m_sock = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (m_sock < 0) return false;
  unsigned char packet[1500];
  for (int i = 0; i < nTimes; ++i) {
    unsigned int clock = 0;
    zuGetRelativeTime(&clock);
    unsigned char request[zunetpkt::kEchoRequest];
    uint16_t seq = static_cast<uint16_t>(i);
    zunetpkt::BuildEchoRequest(request, m_id, seq, clock);
    // Taken before sending, so the measured time includes the send call, and the wait is counted
    // from here too.
    unsigned long long sent = NowMs();
    if (sendto(m_sock, request, sizeof(request), MSG_NOSIGNAL,
               reinterpret_cast<struct sockaddr*>(&to),
               sizeof(to)) < 1) {
      pnResultMiliSec[i] = -1;
      continue;
    }
    // Our own request (on loopback), other pingers' replies, late replies of earlier tries and
    // replies from any other address than the pinged one are skipped until this try's reply or the end of the wait.
    pnResultMiliSec[i] = -1;
    for (;;) {
      unsigned long long now = NowMs();
      // Leaving here keeps the unsigned subtraction below from wrapping. After 300 ms of unrelated
      // packets, poll gets the remaining 1700 ms, so such traffic cannot extend the wait.
      if (now - sent >= static_cast<unsigned long long>(kReplyWaitMs)) break;
      struct pollfd p = {m_sock, POLLIN, 0};
      int r = poll(&p, 1, static_cast<int>(kReplyWaitMs - (now - sent)));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      // A packet that poll announced may be gone by now; without MSG_DONTWAIT the call could then
      // block past the deadline.
      ssize_t n = recv(m_sock, packet, sizeof(packet), MSG_DONTWAIT);
      if (n <= 0) continue;
      if (zunetpkt::IsEchoReplyFrom(packet, static_cast<int>(n), m_id, seq,
                                    to.sin_addr.s_addr)) {
        pnResultMiliSec[i] = static_cast<int>(NowMs() - sent);
        break;
      }
    }
  }
  // Closing discards replies still queued, and resetting m_sock makes the next call open a new
  // socket.
  close(m_sock);
  m_sock = -1;
  return true;
}

int CZUPingTool::Grade(const int* pnResults, int nCount) {
  if (pnResults == nullptr || nCount < 1) return NETBLOCKED;
  long long sum = 0;
  // With nine replies of 20 ms and one loss the sum is 5180 and the mean 518, which grades as
  // NETCONGESTIVE.
  for (int i = 0; i < nCount; ++i) sum += pnResults[i] < 0 ? kLostMs : pnResults[i];
  return zunetpkt::GradeMeanMs(static_cast<int>(sum / nCount));
}

bool zuPingForTime(const char* szIP, int nTimes, int* pnResultMiliSec) {
  CZUPingTool tool;
  return tool.Ping(szIP, nTimes, pnResultMiliSec);
}

// A silent host still returns true, with NETBLOCKED, after about 20 seconds of waiting. False
// means the ping could not be run, and *pnNetState is then left unchanged.
bool zuPingForState(const char* szIP, int* pnNetState) {
  if (pnNetState == nullptr) return false;
  int results[kStateTries];
  CZUPingTool tool;
  if (!tool.Ping(szIP, kStateTries, results)) return false;
  *pnNetState = CZUPingTool::Grade(results, kStateTries);
  return true;
}
