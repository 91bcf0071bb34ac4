// Connections that come and go as fast as a peer can open them, each with requests that are
// answered: the records of closed connections are let go while their last messages and
// replies still hold them, their descriptors go at once, and a device whose descriptors run
// out waits for one instead of spinning.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "KNetTestUtil.h"
#include "ZuWaitSupport.h"
#include "network/ZuKNet.h"
#include "network/knet_linux/SelectServer.h"

using namespace knettest;

namespace {

// Churning peers come from 50 addresses, so that the rule against a hundred connections
// from one address seldom cuts them short.
std::string From(int i) { return "127.0.0." + std::to_string(10 + i % 50); }

struct Device {
  std::atomic<HKELM_NET> server{nullptr};  // set once the object exists
  std::atomic<int> requests{0};
  std::atomic<int> closes{0};
  static void On(unsigned long, unsigned int s, char* p, unsigned long n, void* inv) {
    Device* d = static_cast<Device*>(inv);
    if (p == nullptr) {
      if (n == 0) d->closes.fetch_add(1);
      return;
    }
    d->requests.fetch_add(1);
    zuNetSendMsg(d->server.load(), s, const_cast<char*>("answer"), 6);
  }
};

TEST(KNetChurn, ADeviceSurvivesThousandsOfConnectionsOpenedAndClosedByAPeer) {
  Device dev;
  const int port = FreePort();
  dev.server.store(zuCreateKNet(Device::On, port, &dev));
  ASSERT_NE(nullptr, dev.server.load());

  // The peer: a process of its own that opens a connection, sends a request and closes it
  // again, four connections at a time, without waiting for the answers.
  const int kCycles = 2500;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(60);  // never outlives a device that fell over
    const std::string req = Frame("request");
    int failed = 0;
    for (int i = 0; i < kCycles; i += 4) {
      RawPeer p[4];
      for (RawPeer& one : p) failed += !(one.Open(port, From(i).c_str()) && one.Send(req));
    }
    _exit(failed > kCycles / 10 ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The device is still there, answers a new peer and delivers the requests it has read.
  RawPeer probe;
  ASSERT_TRUE(probe.Open(port, "127.0.0.2"));
  ASSERT_TRUE(probe.Send(Frame("ping")));
  std::string body;
  EXPECT_TRUE(probe.RecvFrame(body, 30000));
  EXPECT_EQ("answer", body);
  EXPECT_TRUE(zu::test::WaitFor([&] { return dev.requests.load() > kCycles / 2; }, 20000))
      << dev.requests.load() << " requests delivered";
  zuDestroyKNet(dev.server.load());
}

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

// Opens kConns connections to port from nAddresses addresses (127.0.0.10 on), a few at a
// time, each sending kRequests requests at once and closing without waiting for answers; 0
// when nearly all could be opened.
int Churn(int port, int kConns, int kRequests, int nAddresses) {
  std::string reqs;
  for (int i = 0; i < kRequests; ++i) reqs += Frame("request");
  int failed = 0;
  int k = 0;
  for (int i = 0; i < kConns; i += 4) {
    RawPeer p[4];
    for (RawPeer& one : p) {
      const std::string from = "127.0.0." + std::to_string(10 + k++ % nAddresses);
      failed += !(one.Open(port, from.c_str()) && one.Send(reqs));
    }
  }
  return failed > kConns / 10 ? 1 : 0;
}

TEST(KNetChurn, ClosedConnectionsLetTheirDescriptorsGoAndAFreshPeerIsAnsweredSoonAfter) {
  // The same churn from one address, where the rule against a hundred connections from one
  // address bites, and spread over 50, where it does not.
  struct Case {
    int addresses;
    // Descriptors the device may hold once it has noticed the closes: with the churn spread,
    // connections whose peer has closed and whose requests are still to be read keep theirs
    // (at most twice the cap of 2,000 open connections; further ones wait to be accepted).
    int heldAfter;
  };
  for (const Case& cs : {Case{1, 120}, Case{50, 4020}}) {
    SCOPED_TRACE(std::to_string(cs.addresses) + " addresses");
    Device dev;
    const int port = FreePort();
    dev.server.store(zuCreateKNet(Device::On, port, &dev));
    ASSERT_NE(nullptr, dev.server.load());
    const int before = OpenDescriptors();

    // Far more requests than the device delivers in a few seconds, from connections closed as
    // soon as they are sent. (Open connections of an address beyond a hundred are dropped
    // with what they had not yet sent.)
    const int kConns = 3000;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(60);
      _exit(Churn(port, kConns, 4, cs.addresses));
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Sockets the peers reset while their requests were still to be read count in the
    // process's budget like any other.
    EXPECT_LE(zuknet::ProcessRecvMsgs(), zuknet::Settings().nProcessRecvMsgs);

    // Messages still waiting for delivery hold no descriptor.
    EXPECT_TRUE(zu::test::WaitFor([&] { return OpenDescriptors() < before + cs.heldAfter; }, 2000))
        << OpenDescriptors() - before << " descriptors more than before the churn";

    // A fresh peer waits neither for the connections queued for accepting before it nor for
    // the closed ones that are still read and delivered: those take every other turn.
    RawPeer probe;
    ASSERT_TRUE(probe.Open(port, "127.0.0.2"));
    const int64_t sent = zu::test::MonotonicMs();
    ASSERT_TRUE(probe.Send(Frame("ping")));
    std::string body;
    EXPECT_TRUE(probe.RecvFrame(body, 30000));
    const int64_t waited = zu::test::MonotonicMs() - sent;
    EXPECT_EQ("answer", body);
    // Within seconds: two where the code runs at full speed, more where it runs many times
    // slower beside other tests.
    const int64_t bound = zu::test::UnderSanitizer() || zu::test::UnderEmulation() ? 6000 : 2000;
    EXPECT_LT(waited, bound) << "the answer took " << waited << " ms";
    EXPECT_LE(zuknet::ProcessRecvMsgs(), zuknet::Settings().nProcessRecvMsgs);
    printf("%d addresses: fresh peer answered after %lld ms, %d requests delivered\n",
           cs.addresses, static_cast<long long>(waited), dev.requests.load());
    zuDestroyKNet(dev.server.load());
  }
}

// A device process with at most maxFds descriptors and two pipes to talk to the test (the
// child writes toTest[1] and reads toDevice[0]): the child's pid in the test, 0 in the child
// (which ends itself after a minute at the latest), -1 when it could not be made.
pid_t ForkDevice(int toTest[2], int toDevice[2], rlim_t maxFds) {
  if (pipe(toTest) != 0 || pipe(toDevice) != 0) return -1;
  const pid_t child = fork();
  if (child != 0) return child;
  alarm(60);
  close(toTest[0]);
  close(toDevice[1]);
  rlimit lim{maxFds, maxFds};
  if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(2);
  return 0;
}

// The device runs in a process of its own whose descriptors are nearly used up; connections
// beyond what it can accept wait in the listener's queue.
TEST(KNetChurn, ADeviceWithNoDescriptorLeftWaitsInsteadOfSpinningAndAcceptsAgainLater) {
  const int port = FreePort();
  int toTest[2], toDevice[2];
  const pid_t child = ForkDevice(toTest, toDevice, 64);
  ASSERT_GE(child, 0);
  if (child == 0) {
    Device dev;
    dev.server.store(zuCreateKNet(Device::On, port, &dev));
    if (dev.server.load() == nullptr) _exit(3);
    char c = 'r';
    if (write(toTest[1], &c, 1) != 1) _exit(4);
    // The test has opened more connections than there are descriptors: CPU time over a second.
    if (read(toDevice[0], &c, 1) != 1) _exit(5);
    rusage a{}, b{};
    getrusage(RUSAGE_SELF, &a);
    usleep(1000 * 1000);
    getrusage(RUSAGE_SELF, &b);
    long long us = (b.ru_utime.tv_sec - a.ru_utime.tv_sec + b.ru_stime.tv_sec - a.ru_stime.tv_sec) *
                       1000000LL +
                   (b.ru_utime.tv_usec - a.ru_utime.tv_usec) + (b.ru_stime.tv_usec - a.ru_stime.tv_usec);
    int ms = static_cast<int>(us / 1000);
    if (write(toTest[1], &ms, sizeof(ms)) != static_cast<ssize_t>(sizeof(ms))) _exit(6);
    // Keeps serving until the test is done.
    while (read(toDevice[0], &c, 1) > 0) {
    }
    zuDestroyKNet(dev.server.load());
    _exit(0);
  }
  close(toTest[1]);
  close(toDevice[0]);
  char c;
  ASSERT_EQ(1, read(toTest[0], &c, 1));
  std::vector<RawPeer> held(80);
  for (RawPeer& p : held) ASSERT_TRUE(p.Open(port));
  usleep(200 * 1000);  // the device takes what it can
  ASSERT_EQ(1, write(toDevice[1], "g", 1));
  int cpuMs = -1;
  ASSERT_EQ(static_cast<ssize_t>(sizeof(cpuMs)), read(toTest[0], &cpuMs, sizeof(cpuMs)));
  EXPECT_LT(cpuMs, 300) << "CPU time in one second without a descriptor left";

  // Descriptors come free: a new peer is accepted and answered.
  held.clear();
  RawPeer probe;
  ASSERT_TRUE(probe.Open(port, "127.0.0.2"));
  ASSERT_TRUE(probe.Send(Frame("ping")));
  std::string body;
  EXPECT_TRUE(probe.RecvFrame(body, 10000));
  EXPECT_EQ("answer", body);
  close(toDevice[1]);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(toTest[0]);
}

}  // namespace

namespace {

// A device with few descriptors whose deliveries are held while peers send a request each and
// close: every number it may use is soon kept for a closed connection whose request waits.
// Connections accepted meanwhile wait for a number instead of being closed, and every request
// is delivered once deliveries go on.
TEST(KNetChurn, ConnectionsWaitForANumberInsteadOfBeingDroppedWhenEveryNumberIsKept) {
  const int port = FreePort();
  const int kPeers = 60;
  int toTest[2], toDevice[2];
  const pid_t child = ForkDevice(toTest, toDevice, 48);
  ASSERT_GE(child, 0);
  if (child == 0) {
    static std::atomic<bool> held{true};
    static std::atomic<int> got{0};
    struct Cb {
      static void On(unsigned long, unsigned int, char* p, unsigned long, void*) {
        if (p == nullptr) return;
        while (held.load()) usleep(1000);
        got.fetch_add(1);
      }
    };
    HKELM_NET server = zuCreateKNet(Cb::On, port, nullptr);
    if (server == nullptr) _exit(3);
    char c = 'r';
    if (write(toTest[1], &c, 1) != 1) _exit(4);
    if (read(toDevice[0], &c, 1) != 1) _exit(5);  // every peer has sent and closed
    held.store(false);
    zu::test::WaitFor([] { return got.load() >= kPeers; }, 30000);
    const int n = got.load();
    if (write(toTest[1], &n, sizeof(n)) != static_cast<ssize_t>(sizeof(n))) _exit(6);
    zuDestroyKNet(server);
    _exit(0);
  }
  close(toTest[1]);
  close(toDevice[0]);
  char c;
  ASSERT_EQ(1, read(toTest[0], &c, 1));
  for (int i = 0; i < kPeers; ++i) {
    RawPeer p;
    ASSERT_TRUE(p.Open(port)) << i;
    ASSERT_TRUE(p.Send(Frame("request"))) << i;
    usleep(5000);  // paced, so the device sees each one close before the next comes
  }
  ASSERT_EQ(1, write(toDevice[1], "g", 1));
  int delivered = -1;
  ASSERT_EQ(static_cast<ssize_t>(sizeof(delivered)), read(toTest[0], &delivered, sizeof(delivered)));
  EXPECT_EQ(kPeers, delivered) << "requests of accepted connections were lost";
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(toTest[0]);
  close(toDevice[1]);
}

}  // namespace
