/*
 * Plays the far end of framed TCP connections and keeps what the object under test reports. Frame
 * puts an eight-byte head before a body, RawPeer sends those bytes on a blocking socket and reads
 * frames back against a deadline, and Recorder turns callbacks into a list that a test can wait
 * on. Recorder's list and hook are shared between callback threads and the test under one mutex,
 * while RawPeer has no lock. The Recorder is handed over as the callback's invoker pointer, so it
 * must outlive the object that calls it.
 */
#ifndef ZU_TESTS_KNET_KNETTESTUTIL_H
#define ZU_TESTS_KNET_KNETTESTUTIL_H

// Helpers of the transport tests: a free port, a plain TCP peer that speaks the frame
// format by hand, and a recorder of everything a KNet object reports.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ZuTestSupport.h"
#include "network/ZuKNet.h"

namespace knettest {

// A port nobody uses (see zu::test::FreePort).
inline int FreePort() { return zu::test::FreePort(); }

inline unsigned long Ip(const char* dotted) { return inet_addr(dotted); }

// Head bytes for a total length, in host or network byte order, with a given check word.
inline std::string Head(uint32_t total, bool net, uint32_t check) {
  // The check word is taken as given, so a test can build a head that does not match. Both words
  // are swapped only here, after the check was computed from the host-order total.
  if (net) {
    total = htonl(total);
    check = htonl(check);
  }
  std::string h(8, '\0');
  memcpy(&h[0], &total, 4);
  memcpy(&h[4], &check, 4);
  return h;
}
// For the body "q" the total is 9 and the check 9 ^ 0x1427D259 = 0x1427D250.
inline std::string Head(uint32_t total, bool net) { return Head(total, net, total ^ 0x1427D259u); }
inline std::string Frame(const std::string& body, bool net = true) {
  return Head(static_cast<uint32_t>(body.size() + 8), net) + body;
}

// A plain TCP connection from a chosen local address.
class RawPeer {
 public:
  RawPeer() = default;
  explicit RawPeer(int port, const char* from = "127.0.0.1", const char* to = "127.0.0.1") {
    Open(port, from, to);
  }
  ~RawPeer() { Close(); }
  // The source is left with -1, so its destructor does not close the descriptor that moved here.
  RawPeer(RawPeer&& o) noexcept : m_s(o.m_s) { o.m_s = -1; }
  RawPeer& operator=(RawPeer&& o) noexcept {
    Close();
    m_s = o.m_s;
    o.m_s = -1;
    return *this;
  }
  bool Open(int port, const char* from = "127.0.0.1", const char* to = "127.0.0.1") {
    return Prepare(from) && ConnectTo(port, to);
  }
  // The two halves of Open: the local socket first, the connection later.
  bool Prepare(const char* from = "127.0.0.1") {
    Close();
    m_s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in l{};
    l.sin_family = AF_INET;
    l.sin_addr.s_addr = inet_addr(from);
    // The port was left at zero, so the kernel picks a free one. A failed socket call also ends
    // here, as bind refuses -1.
    return bind(m_s, reinterpret_cast<sockaddr*>(&l), sizeof(l)) == 0;
  }
  bool ConnectTo(int port, const char* to = "127.0.0.1") {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr(to);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return connect(m_s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  }
  void SetRecvBuf(int bytes) { setsockopt(m_s, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes)); }
  bool Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
      // closed by the far side into a false result instead of a SIGPIPE that ends the test
      // process.
      ssize_t r = send(m_s, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (r <= 0) return false;
      done += static_cast<size_t>(r);
    }
    return true;
  }
  // Reads exactly n bytes within the time limit.
  bool RecvExact(std::string& out, size_t n, int timeoutMs = 5000) {
    out.assign(n, '\0');
    size_t done = 0;
    // One deadline covers all the pieces, so a sender that trickles bytes cannot stretch the wait.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (done < n) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      end - std::chrono::steady_clock::now())
                                      .count());
      if (left <= 0) return false;
      pollfd p{m_s, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) return false;
      ssize_t r = recv(m_s, &out[done], n - done, 0);
      if (r <= 0) return false;
      done += static_cast<size_t>(r);
    }
    return true;
  }
  // Reads one frame (either byte order) and returns its body.
  bool RecvFrame(std::string& body, int timeoutMs = 5000, bool* pNet = nullptr) {
    std::string h;
    // Head and body each get the full timeoutMs, so a whole frame may take up to twice that.
    if (!RecvExact(h, 8, timeoutMs)) return false;
    uint32_t total, check;
    memcpy(&total, h.data(), 4);
    memcpy(&check, h.data() + 4, 4);
    bool net = false;
    // Host order is tried first. On a little-endian machine a network-order total of 9 reads as
    // 0x09000000 and fails the check; after the swap it is 9 and matches 0x1427D250.
    if ((total ^ 0x1427D259u) != check) {
      total = ntohl(total);
      check = ntohl(check);
      net = true;
      if ((total ^ 0x1427D259u) != check) return false;
    }
    if (pNet) *pNet = net;
    // A smaller total would wrap round in the subtraction below; exactly 8 is a valid frame with
    // an empty body.
    if (total < 8) return false;
    return RecvExact(body, total - 8, timeoutMs);
  }
  // True when the peer closed the connection (end of stream or reset) within the limit.
  bool WaitClosed(int timeoutMs = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[4096];
    for (;;) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      end - std::chrono::steady_clock::now())
                                      .count());
      if (left <= 0) return false;
      pollfd p{m_s, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) return false;
      // Data still arriving is read and thrown away, since the end of the stream shows only after
      // it.
      ssize_t r = recv(m_s, buf, sizeof(buf), 0);
      if (r <= 0) return true;
    }
  }
  // True when nothing arrives within the time.
  bool Silent(int ms) {
    // End of stream or a socket error also wakes poll, so a closed connection does not count as
    // silent.
    pollfd p{m_s, POLLIN, 0};
    return poll(&p, 1, ms) == 0;
  }
  void Close() {
    if (m_s >= 0) close(m_s);
    m_s = -1;
  }
  int Fd() const { return m_s; }
  int LocalPort() const {
    sockaddr_in a{};
    socklen_t l = sizeof(a);
    getsockname(m_s, reinterpret_cast<sockaddr*>(&a), &l);
    return ntohs(a.sin_port);
  }

 private:
  int m_s = -1;
};

// Everything the callback of one object reported, in order.
struct Event {
  enum Kind { kMsg, kAccept, kClose } kind;
  unsigned long ip;
  unsigned int s;
  std::string data;
  std::thread::id thread;
};

class Recorder {
 public:
  static void Callback(unsigned long sIP, unsigned int sClient, char* pData, unsigned long Length,
                       void* pInvoker) {
    static_cast<Recorder*>(pInvoker)->On(sIP, sClient, pData, Length);
  }
  void On(unsigned long sIP, unsigned int sClient, char* pData, unsigned long Length) {
    Event e;
    // Without data, a length of 1 means accepted and other lengths mean closed. An empty message
    // with a non-null pointer is still a message.
    e.kind = pData ? Event::kMsg : (Length == 1 ? Event::kAccept : Event::kClose);
    e.ip = sIP;
    e.s = sClient;
    if (pData) e.data.assign(pData, Length);
    e.thread = std::this_thread::get_id();
    std::function<void(const Event&)> hook;
    {
      std::lock_guard<std::mutex> g(m_lock);
      // The hook is copied under the lock and run without it, so it may call the Recorder's own
      // methods without deadlock.
      hook = m_hook;
    }
    // The event is stored only after the hook returns, so a slow hook delays its count, and a test
    // that has waited for n messages knows their hooks have finished.
    if (hook) hook(e);
    std::lock_guard<std::mutex> g(m_lock);
    m_events.push_back(std::move(e));
    m_cv.notify_all();
  }
  void SetHook(std::function<void(const Event&)> hook) {
    std::lock_guard<std::mutex> g(m_lock);
    m_hook = std::move(hook);
  }
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_events;
  }
  size_t Count(Event::Kind k) {
    std::lock_guard<std::mutex> g(m_lock);
    size_t n = 0;
    for (const Event& e : m_events) n += e.kind == k;
    return n;
  }
  // Waits until pred(events) holds.
  bool WaitFor(const std::function<bool(const std::vector<Event>&)>& pred, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> g(m_lock);
    // pred runs with the lock held, so it must look only at the list it is given and not call
    // Count or Events.
    return m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return pred(m_events); });
  }
  // Counts from the start of the list, not from this call; to wait for one more event, take Count
  // first and pass that plus one.
  bool WaitCount(Event::Kind k, size_t n, int timeoutMs = 10000) {
    return WaitFor(
        [&](const std::vector<Event>& ev) {
          size_t c = 0;
          for (const Event& e : ev) c += e.kind == k;
          return c >= n;
        },
        timeoutMs);
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::vector<Event> m_events;
  std::function<void(const Event&)> m_hook;
};

}  // namespace knettest

#endif
