// UDP helper and ping between two network namespaces joined by a veth pair (A 198.51.100.1,
// B 198.51.100.2), and on the loopback of fresh namespaces.

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "RawNetTestUtil.h"
#include "ZuNetNs.h"
#include "ZuTestSupport.h"
#include "network/ZuUdp.h"
#include "network/linux/ZuNetPackets.h"

using rawtest::Signal;
using zu::test::MonotonicMs;
using zu::test::RunInNetNs;
using zu::test::Sh;

namespace {

// Real sockets are driven inside network namespaces: UDP sends, listening threads and single
// receives first, then pings whose results are timed and graded. Each namespace body collects
// failed checks in a string, which the test expects to be empty, or returns early with a "SKIP:"
// text when the system lacks something. Datagrams arrive on the helper's own thread, where the
// callback stores them under a mutex while the body polls the count. Where two sides run together,
// a Signal or a pipe puts their steps in order.
struct Got {
  std::mutex lock;
  std::vector<std::string> data;
  std::vector<std::string> from;
  std::vector<unsigned> ports;
  size_t Count() {
    std::lock_guard<std::mutex> g(lock);
    return data.size();
  }
};

// One lock covers all three appends, so the same index in data, from and ports describes one
// datagram. The text is built from the given length and not from a terminator.
void OnDatagram(HZUUDP, char* data, unsigned int len, const char* ip, unsigned int port,
                void* user) {
  Got* got = static_cast<Got*>(user);
  std::lock_guard<std::mutex> g(got->lock);
  got->data.emplace_back(data, len);
  got->from.emplace_back(ip);
  got->ports.push_back(port);
}

// Polls every 5 ms. The count is read once more after the loop, so a datagram that arrives right
// at the deadline still counts.
bool WaitCount(Got& got, size_t n, int ms) {
  int64_t end = MonotonicMs() + ms;
  while (got.Count() < n && MonotonicMs() < end) usleep(5000);
  return got.Count() >= n;
}

TEST(Udp, BroadcastReachesTheOtherSideWithSenderAddressAndPort) {
  RAWTEST_PAIR(pair);
  Signal ready;
  auto b = pair->Spawn(1, [&]() {
    std::string r;
    Got got;
    HZUUDP u = zuUdpInit(OnDatagram, &got);
    ZU_NS_CHECK(r, u != nullptr);
    ZU_NS_CHECK(r, zuUdpBeginListen(u, 40001) == 1);
    ZU_NS_CHECK(r, zuUdpBeginListen(u, 40001) == 0);  // already listening
    // A successful zuUdpBeginListen does not mean that the port is bound yet, as the helper's
    // thread does that. Without this pause A could be released too early and its first datagram
    // lost.
    usleep(100000);
    ready.Give();
    ZU_NS_CHECK(r, WaitCount(got, 2, 5000));
    {
      std::lock_guard<std::mutex> g(got.lock);
      for (size_t i = 0; i < got.data.size(); ++i) {
        ZU_NS_CHECK_EQ(r, "198.51.100.1", got.from[i]);
        ZU_NS_CHECK(r, got.ports[i] == 40002);
      }
      // After a timed-out wait there may be fewer than two datagrams, and the indexes below would
      // run past the vectors.
      if (got.data.size() >= 2) {
        ZU_NS_CHECK(r, got.data[0] == std::string(100, 's'));
        ZU_NS_CHECK(r, got.data[1] == std::string(512, 'l'));  // 600 cut to 512
      }
    }
    // `got` lives on this stack and the callback writes through its address, so listening has to
    // end before the body returns.
    zuUdpEndListen(u);
    zuUdpUninit(u);
    return r;
  });
  auto a = pair->Spawn(0, [&]() {
    std::string r;
    HZUUDP u = zuUdpInit(nullptr, nullptr);
    // A receives nothing here; it listens so that its socket is bound to 40002, the source port B
    // checks.
    ZU_NS_CHECK(r, zuUdpBeginListen(u, 40002) == 1);
    // Linux refuses a send to a broadcast address from a socket that has not enabled broadcasting.
    ZU_NS_CHECK(r, zuUdpSetBroadCast(u, 1) == 1);
    ZU_NS_CHECK(r, ready.Take());
    usleep(100000);  // our own thread has bound 40002 by now
    std::string s(100, 's'), l(600, 'l');
    ZU_NS_CHECK(r, zuUdpSendTo(u, s.data(), 100, "198.51.100.255", 40001) == 100);
    usleep(20000);
    // The send reports all 600 bytes even though B's callback is given 512.
    ZU_NS_CHECK(r, zuUdpSendTo(u, l.data(), 600, "198.51.100.255", 40001) == 600);
    ZU_NS_CHECK(r, zuUdpSendTo(u, s.data(), 10, nullptr, 40001) == 0);
    ZU_NS_CHECK(r, zuUdpSendTo(nullptr, s.data(), 10, "198.51.100.2", 40001) == 0);
    usleep(200000);
    zuUdpUninit(u);  // still listening
    return r;
  });
  EXPECT_EQ("", rawtest::Expect(pair->Wait(a)));
  EXPECT_EQ("", rawtest::Expect(pair->Wait(b)));
}

TEST(Udp, ListeningEndsAtOnceAndClosesOnlyItsOwnSocket) {
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  zu::test::NsRun run = RunInNetNs([]() {
    // Loopback is down in a new namespace. Sh returns an empty string on success, so a failure
    // becomes the start of the report.
    std::string r = Sh("ip link set lo up");
    // A port in use: the bind failure is printed and the helper has no socket any more.
    int blocker = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons(40003);
    ZU_NS_CHECK(r, bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0);
    HZUUDP busy = zuUdpInit(nullptr, nullptr);
    // Descriptor 1 is captured before listening starts, because the message is printed by the
    // helper's thread at a moment of its own.
    zu::test::StreamCapture out(1);
    out.Start();
    // The call returns 1 although the port is taken: the bind fails later, in the thread, and
    // shows only in the printed line and in the sends that follow.
    ZU_NS_CHECK(r, zuUdpBeginListen(busy, 40003) == 1);
    usleep(200000);
    std::string printed = out.Stop();
    ZU_NS_CHECK(r, printed.find("UDP tskUdpSeverNetWork() line:") == 0);
    ZU_NS_CHECK(r, printed.find(", port:40003,bind failed:Address already in use\n") !=
                       std::string::npos);
    ZU_NS_CHECK(r, zuUdpSendTo(busy, "x", 1, "127.0.0.1", 40003) == -1);
    ZU_NS_CHECK(r, zuUdpEndListen(busy) == 0);
    zuUdpUninit(busy);
    close(blocker);

    // A receive blocked in the thread is woken; a descriptor opened afterwards stays open.
    Got got;
    HZUUDP u = zuUdpInit(OnDatagram, &got);
    ZU_NS_CHECK(r, zuUdpBeginListen(u, 40004) == 1);
    // Gives the thread time to bind and block in its receive, which is the state this part is
    // about.
    usleep(100000);
    int64_t t0 = MonotonicMs();
    ZU_NS_CHECK(r, zuUdpEndListen(u) == 0);
    ZU_NS_CHECK(r, MonotonicMs() - t0 < 500);
    // open takes the lowest free descriptor number, probably the one the socket just gave up. A
    // second, late close of that number would hit this file, and F_GETFD would then fail.
    int fd = open("/dev/null", O_RDONLY);
    usleep(50000);
    ZU_NS_CHECK(r, fcntl(fd, F_GETFD) != -1);
    close(fd);
    zuUdpUninit(u);
    ZU_NS_CHECK(r, zuUdpEndListen(nullptr) == 0);
    zuUdpUninit(nullptr);

    // Single receives in the caller's thread, with and without a time-out.
    HZUUDP rx = zuUdpInit(nullptr, nullptr);
    HZUUDP tx = zuUdpInit(nullptr, nullptr);
    a.sin_port = htons(40005);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket exists right after zuUdpInit, so it can be bound directly, without a listening
    // thread that would compete for the datagrams.
    ZU_NS_CHECK(r, bind(static_cast<int>(rx->hSock), reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0);
    char buf[64];
    char ip[16] = {0};
    unsigned port = 0;
    t0 = MonotonicMs();
    // Nothing has been sent yet, so the call must wait out its 200 ms and return 0. The lower
    // bound of 190 leaves room for timer rounding.
    ZU_NS_CHECK(r, zuUdpRecvFrom(rx, ip, &port, buf, sizeof(buf), 200) == 0);
    int64_t took = MonotonicMs() - t0;
    ZU_NS_CHECK(r, took >= 190 && took < 1000);
    ZU_NS_CHECK(r, zuUdpSendTo(tx, "hello", 5, "127.0.0.1", 40005) == 5);
    // A time-out of 0 sets no limit on the wait, so the datagram is sent first.
    ZU_NS_CHECK(r, zuUdpRecvFrom(rx, ip, &port, buf, sizeof(buf), 0) == 5);
    ZU_NS_CHECK_EQ(r, "127.0.0.1", ip);
    sockaddr_in me;
    socklen_t len = sizeof(me);
    // `tx` was never bound; the kernel chose its port at the first send, so it can be asked for
    // only now. The helper reports the port in host order, hence ntohs.
    getsockname(static_cast<int>(tx->hSock), reinterpret_cast<sockaddr*>(&me), &len);
    ZU_NS_CHECK(r, port == ntohs(me.sin_port));
    zuUdpUninit(rx);
    zuUdpUninit(tx);
    return r;
  });
  if (!run.ran) GTEST_SKIP() << run.why;
  EXPECT_EQ("", run.report);
}

// Returns an empty string when a raw ICMP socket can be opened, otherwise a "SKIP:" text for the
// body to return at once. The probe socket is closed again.
std::string RawSocketsMissing() {
  int s = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (s < 0) return std::string("SKIP:no raw ICMP sockets here: ") + strerror(errno);
  close(s);
  return "";
}

TEST(Ping, RoundTripsAndGradesOverTheWire) {
  RAWTEST_PAIR(pair);
  zu::test::NsRun run = pair->RunIn(0, []() {
    std::string r = RawSocketsMissing();
    if (!r.empty()) return r;
    int state = -5;
    ZU_NS_CHECK(r, zuPingForState("198.51.100.2", &state));
    ZU_NS_CHECK(r, state == NETFLOW);
    // -7 is neither a time nor the -1 of a lost try, so an entry that was not written fails the
    // check.
    int times[3] = {-7, -7, -7};
    ZU_NS_CHECK(r, zuPingForTime("198.51.100.2", 3, times));
    for (int t : times) ZU_NS_CHECK(r, t >= 0 && t < 500);
    // Nobody has this address: each try waits its 2 s.
    int64_t t0 = MonotonicMs();
    // Lost tries are results and not a failure of the call: it returns true with -1 in each entry.
    // Two waits of 2 s make about 4 s, hence the bounds of 3900 and 7000.
    ZU_NS_CHECK(r, zuPingForTime("198.51.100.3", 2, times));
    int64_t took = MonotonicMs() - t0;
    ZU_NS_CHECK(r, times[0] == -1 && times[1] == -1);
    ZU_NS_CHECK(r, took >= 3900 && took < 7000);
    ZU_NS_CHECK(r, !zuPingForTime("not an address", 1, times));
    return r;
  });
  if (!run.ran) GTEST_SKIP() << run.why;
  EXPECT_EQ("", run.report);
}

// A pings an address nobody has while B sends echo replies from its own address that carry
// A's identifier (the pid) and every sequence number: they are not the pinged host's.
TEST(Ping, RepliesFromAnotherAddressDoNotCount) {
  RAWTEST_PAIR(pair);
  // The identifier is taken from A's pid, which B can learn only from A, so it travels through
  // this pipe.
  int pidPipe[2];
  ASSERT_EQ(0, pipe(pidPipe));
  Signal done;
  auto a = pair->Spawn(0, [&]() {
    std::string r = RawSocketsMissing();
    if (!r.empty()) return r;
    int pid = getpid();
    ZU_NS_CHECK(r, write(pidPipe[1], &pid, sizeof(pid)) == sizeof(pid));
    usleep(100 * 1000);  // B's forgeries are on the wire
    int times[1] = {-7};
    ZU_NS_CHECK(r, zuPingForTime("198.51.100.99", 1, times));
    ZU_NS_CHECK(r, times[0] == -1);
    done.Give();
    return r;
  });
  auto b = pair->Spawn(1, [&]() {
    std::string r = RawSocketsMissing();
    if (!r.empty()) return r;
    int pid = 0;
    pollfd p = {pidPipe[0], POLLIN, 0};
    // Polling first bounds the wait to 10 s; a plain read could block for good if A ended without
    // writing.
    ZU_NS_CHECK(r, poll(&p, 1, 10000) == 1 && read(pidPipe[0], &pid, sizeof(pid)) == sizeof(pid));
    int s = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    ZU_NS_CHECK(r, s >= 0);
    sockaddr_in to;
    memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = inet_addr("198.51.100.1");
    pollfd stop = {done.ReadFd(), POLLIN, 0};
    // Stops soon after A gives the signal. The pauses alone make 400 rounds last at least 4 s,
    // longer than the 2 s that A's single try waits, so forged replies keep coming throughout it.
    for (int round = 0; round < 400 && poll(&stop, 1, 0) == 0; ++round) {
      for (uint16_t seq = 0; seq < 5; ++seq) {
        unsigned char reply[zunetpkt::kEchoRequest];
        // Only the low 16 bits of the pid fit the identifier field: pid 70000 becomes 4464.
        zunetpkt::BuildEchoRequest(reply, static_cast<uint16_t>(pid & 0xffff), seq, 0);
        reply[0] = 0;  // echo reply
        // The builder's checksum was made for type 8. After the change to type 0 it has to be
        // computed again, with its own field zero, or A's kernel could drop the packet as damaged.
        reply[2] = reply[3] = 0;
        uint16_t sum = zunetpkt::InternetChecksum(reply, sizeof(reply));
        memcpy(reply + 2, &sum, 2);
        // The kernel writes the IP header for this socket, so the packets carry B's real address.
        // That source is the one thing that tells them from the wanted reply.
        sendto(s, reply, sizeof(reply), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
      }
      usleep(10 * 1000);
    }
    if (s >= 0) close(s);
    return r;
  });
  EXPECT_EQ("", rawtest::Expect(pair->Wait(a)));
  EXPECT_EQ("", rawtest::Expect(pair->Wait(b)));
  close(pidPipe[0]);
  close(pidPipe[1]);
}

TEST(Ping, LoopbackSkipsOwnRequestsAndNeedsTheRawPrivilege) {
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  zu::test::NsRun run = RunInNetNs([]() {
    std::string r = RawSocketsMissing();
    if (!r.empty()) return r;
    r += Sh("ip link set lo up");
    // On loopback our own request arrives first; it is not taken for the reply.
    int times[5];
    ZU_NS_CHECK(r, zuPingForTime("127.0.0.1", 5, times));
    for (int t : times) ZU_NS_CHECK(r, t >= 0 && t < 500);
    int state = -5;
    ZU_NS_CHECK(r, zuPingForState("127.0.0.1", &state));
    ZU_NS_CHECK(r, state == NETFLOW);
    // Without CAP_NET_RAW neither function can ping.
    if (setgid(65534) != 0 || setuid(65534) != 0) return r + "cannot drop privileges\n";
    // Giving up uid 0 clears the effective capabilities, so no raw socket can be opened. The body
    // does not regain them, which is why these checks come last.
    ZU_NS_CHECK(r, !zuPingForTime("127.0.0.1", 1, times));
    ZU_NS_CHECK(r, !zuPingForState("127.0.0.1", &state));
    ZU_NS_CHECK(r, state == NETFLOW);  // not written
    return r;
  });
  if (!run.ran) GTEST_SKIP() << run.why;
  EXPECT_EQ("", run.report);
}

TEST(Ping, DelayedLinksAreGradedByTheirMeanRoundTrip) {
  RAWTEST_PAIR(pair);
  // The delay applies to what leaves A, so a round trip pays it once: 600 ms lies between 500 and
  // 1000, and 1200 ms lies above 1000 but within the 2 s wait.
  struct Case {
    const char* delay;
    int want;
  } cases[] = {{"600ms", NETCONGESTIVE}, {"1200ms", NETTERRIBLE}};
  for (const Case& c : cases) {
    zu::test::NsRun run = pair->RunIn(0, [&c]() {
      std::string r = RawSocketsMissing();
      if (!r.empty()) return r;
      // `replace` also works when an earlier round left its delay in place. Output from Sh means
      // that the command failed, and the case is skipped.
      if (!Sh(std::string("tc qdisc replace dev eth0 root netem delay ") + c.delay).empty()) {
        return std::string("SKIP:no netem queueing discipline here");
      }
      int state = -5;
      ZU_NS_CHECK(r, zuPingForState("198.51.100.2", &state));
      ZU_NS_CHECK(r, state == c.want);
      r += Sh("tc qdisc del dev eth0 root");
      return r;
    });
    // A skip leaves the whole test, so the remaining delays are not tried either.
    if (!run.ran) GTEST_SKIP() << run.why;
    EXPECT_EQ("", run.report) << c.delay;
  }
}

}  // namespace
