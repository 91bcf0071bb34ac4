// UDP helper: one datagram socket, an optional receive thread, single sends and receives.

#include "network/ZuUdp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <new>

#include "os/ZuOs.h"

namespace {

// Marks hSock as closed. Descriptors handed out by the system are never negative, so none of them
// turns into this value when stored unsigned.
const unsigned int kClosed = 0xffffffffu;
// Size of the receive thread's buffer. recvfrom cuts a longer datagram to 512 bytes and drops the
// rest, so a callback sees at most that much.
const int kDatagram = 512;

// Guards closing hSock and the thread handle of every helper: the receive thread, EndListen
// and Uninit meet there. One lock for all helpers keeps the handle layout plain.
std::mutex& UdpLock() {
  static std::mutex lock;
  return lock;
}

// nFlag is 1 while the receive thread should keep running. The thread reads it without the lock,
// hence the atomic load here and the matching release store below.
int LoadFlag(const UDPStruct* u) { return __atomic_load_n(&u->nFlag, __ATOMIC_ACQUIRE); }
void StoreFlag(UDPStruct* u, int v) { __atomic_store_n(&u->nFlag, v, __ATOMIC_RELEASE); }

// The socket for a send or receive: read without the lock, so sends do not queue on it.
int Sock(const UDPStruct* u) {
  unsigned int s = __atomic_load_n(&u->hSock, __ATOMIC_ACQUIRE);
  return s == kClosed ? -1 : static_cast<int>(s);
}

// The exchange lets one caller alone get the live descriptor; later callers find kClosed and do
// nothing. A repeated close could otherwise hit a descriptor number that has since been reused
// elsewhere.
void CloseSock(UDPStruct* u) {
  std::lock_guard<std::mutex> guard(UdpLock());
  unsigned int s = __atomic_exchange_n(&u->hSock, kClosed, __ATOMIC_ACQ_REL);
  if (s != kClosed) close(static_cast<int>(s));
}

// Body of the receive thread: binds to nPort on all interfaces, then hands each non-empty datagram
// to the callback until nFlag leaves 1. The descriptor is read once at the start and kept for the
// whole loop.
void tskUdpSeverNetWork(void* param) {
  UDPStruct* u = static_cast<UDPStruct*>(param);
  int sock = Sock(u);
  if (sock < 0) return;
  memset(&u->localaddr, 0, sizeof(u->localaddr));
  u->localaddr.sin_family = AF_INET;
  u->localaddr.sin_addr.s_addr = htonl(INADDR_ANY);
  u->localaddr.sin_port = htons(static_cast<uint16_t>(u->nPort));
  int one = 1;
  setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one));
  // zuUdpBeginListen may already have returned 1 by now, so a bind failure shows only in this
  // message and in the closed socket, on which later sends return -1.
  if (bind(sock, reinterpret_cast<struct sockaddr*>(&u->localaddr), sizeof(u->localaddr)) != 0) {
    printf("UDP %s() line:%d, port:%d,bind failed:%s\n", __FUNCTION__, __LINE__,
           static_cast<int>(u->nPort), strerror(errno));
    CloseSock(u);
    return;
  }
  char buf[kDatagram];
  while (LoadFlag(u) == 1) {
    struct sockaddr_in from;
    socklen_t fromLen = sizeof(from);
    ssize_t n = recvfrom(sock, buf, sizeof(buf), 0, reinterpret_cast<struct sockaddr*>(&from),
                         &fromLen);
    // Checked again because recvfrom may have been woken by zuUdpEndListen; whatever it returned
    // then is dropped without a callback.
    if (LoadFlag(u) != 1) break;
    if (n > 0 && u->pCallBack != nullptr) {
      char ip[INET_ADDRSTRLEN] = {0};
      inet_ntop(AF_INET, &from.sin_addr, ip, sizeof(ip));
      // Runs on the receive thread. buf and ip are local to it and buf is overwritten by the next
      // datagram, so the callback must copy what it keeps. buf has no terminating zero; the length
      // marks its end.
      u->pCallBack(u, buf, static_cast<unsigned int>(n), ip, ntohs(from.sin_port), u->pUserData);
    }
    // Without this pause of 2 ms the loop would spin at full speed whenever recvfrom fails at
    // once. Datagrams arriving meanwhile wait in the socket's own buffer.
    zuSleep(2);
  }
}

}  // namespace

// Opens the socket but binds nothing, so a helper can send without ever listening. calloc leaves
// nFlag and the thread handle at zero, the state that zuUdpBeginListen expects. Returns nullptr
// when the socket or the memory cannot be had.
HZUUDP zuUdpInit(ZuUdpCallBack pCallBack, void* pUserData) {
  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return nullptr;
  UDPStruct* u = static_cast<UDPStruct*>(calloc(1, sizeof(UDPStruct)));
  if (u == nullptr) {
    close(sock);
    return nullptr;
  }
  u->hSock = static_cast<unsigned int>(sock);
  u->pCallBack = pCallBack;
  u->pUserData = pUserData;
  return u;
}

// The listener is ended before the memory is freed, because the receive thread works on this same
// structure. CloseSock then matters for a helper that never listened; after a listen it finds the
// socket closed already.
void zuUdpUninit(HZUUDP handle) {
  if (handle == nullptr) return;
  zuUdpEndListen(handle);
  CloseSock(handle);
  free(handle);
}

// Returns 1 once the thread is started, otherwise 0. The check and the start happen under one
// lock, so two simultaneous calls cannot both start a thread.
int zuUdpBeginListen(HZUUDP handle, unsigned int nPort) {
  if (handle == nullptr) return 0;
  {
    std::lock_guard<std::mutex> guard(UdpLock());
    // A second listen would bind the live socket again; a closed one cannot listen.
    if (handle->handle != nullptr || Sock(handle) < 0) return 0;
    handle->nPort = nPort;
    // Port and flag must be set before the thread starts: it reads both, and a flag still at 0
    // would end its loop at once.
    StoreFlag(handle, 1);
    handle->handle = zuThreadBegin(tskUdpSeverNetWork, handle, 5);
    if (handle->handle == nullptr) {
      StoreFlag(handle, 0);
      return 0;
    }
  }
  return 1;
}

// Stops the receive thread and closes the socket, so the helper can neither send nor listen
// afterwards. Taking the thread handle out under the lock makes a second call find nullptr and
// leave. The result is 0 on every path.
int zuUdpEndListen(HZUUDP handle) {
  if (handle == nullptr) return 0;
  HZUThread thread = nullptr;
  {
    std::lock_guard<std::mutex> guard(UdpLock());
    thread = handle->handle;
    handle->handle = nullptr;
    // Cleared before the shutdown below, so that the woken thread already sees 0 when it checks
    // again.
    StoreFlag(handle, 0);
    if (thread != nullptr && Sock(handle) >= 0) {
      // Wakes a blocked recvfrom; an unbound or unconnected socket answers ENOTCONN but is
      // woken all the same.
      shutdown(Sock(handle), SHUT_RDWR);
    }
  }
  if (thread == nullptr) return 0;
  // Called with the lock released: after a failed bind the thread takes the same lock in
  // CloseSock, and waiting for it while holding the lock could block both.
  zuThreadEnd(thread, 5);
  struct ip_mreq mreq;
  memset(&mreq, 0, sizeof(mreq));
  mreq.imr_multiaddr = handle->mcaddr;
  mreq.imr_interface = handle->localaddr.sin_addr;
  int sock = Sock(handle);
  // The result is ignored, so a socket that belongs to no multicast group simply goes on to be
  // closed.
  if (sock >= 0) setsockopt(sock, IPPROTO_IP, IP_DROP_MEMBERSHIP, &mreq, sizeof(mreq));
  CloseSock(handle);
  return 0;
}

// Returns the bytes sent, 0 for a null handle or address, and -1 when szIP is not a dotted IPv4
// address, the socket is closed, the length is negative or sendto fails. Host names are not
// resolved.
int zuUdpSendTo(HZUUDP handle, const char* pData, int nDataLen, const char* szIP,
                unsigned int nPort) {
  if (handle == nullptr || szIP == nullptr) return 0;
  struct sockaddr_in to;
  memset(&to, 0, sizeof(to));
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(nPort));
  if (inet_pton(AF_INET, szIP, &to.sin_addr) != 1) return -1;
  int sock = Sock(handle);
  if (sock < 0 || nDataLen < 0) return -1;
  return static_cast<int>(sendto(sock, pData, static_cast<size_t>(nDataLen), MSG_NOSIGNAL,
                                 reinterpret_cast<struct sockaddr*>(&to), sizeof(to)));
}

// Waits up to nTimeOut milliseconds; with zero or less it goes straight to recvfrom. A result of 0
// covers bad arguments, a time-out, an error and an empty datagram alike, and leaves pRecvIP and
// pRecvPort untouched.
int zuUdpRecvFrom(HZUUDP handle, char* pRecvIP, unsigned int* pRecvPort, char* pRecvDataBuf,
                  int nBufLen, int nTimeOut) {
  if (handle == nullptr || pRecvDataBuf == nullptr || nBufLen < 1) return 0;
  int sock = Sock(handle);
  if (sock < 0) return 0;
  if (nTimeOut > 0) {
    struct pollfd p = {sock, POLLIN, 0};
    int r;
    // A signal that interrupts poll is not a time-out, so the wait starts again with the full
    // nTimeOut.
    do {
      r = poll(&p, 1, nTimeOut);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return 0;
  }
  struct sockaddr_in from;
  socklen_t fromLen = sizeof(from);
  ssize_t n = recvfrom(sock, pRecvDataBuf, static_cast<size_t>(nBufLen), 0,
                       reinterpret_cast<struct sockaddr*>(&from), &fromLen);
  if (n <= 0) return 0;
  if (pRecvPort != nullptr) *pRecvPort = ntohs(from.sin_port);
  if (pRecvIP != nullptr) inet_ntop(AF_INET, &from.sin_addr, pRecvIP, 16);
  return static_cast<int>(n);
}

// Returns 1 on success. The receive thread switches broadcast on when it starts, so a 0 set before
// zuUdpBeginListen does not last.
int zuUdpSetBroadCast(HZUUDP handle, int broadcast) {
  if (handle == nullptr) return 0;
  int sock = Sock(handle);
  if (sock < 0) return 0;
  int v = broadcast ? 1 : 0;
  return setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &v, sizeof(v)) == 0 ? 1 : 0;
}
