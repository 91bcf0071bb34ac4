// Handing received messages to the callback: what a layer above may keep counted in a
// connection's receive budget after the callback returns, and the order in which the messages
// of several connections are handed out.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "KNetTestUtil.h"
#include "ZuTestSupport.h"
#include "ZuWaitSupport.h"
#include "network/ZuKNet.h"
#include "network/knet_linux/SelectServer.h"

using namespace knettest;

namespace {

class KNetDelivery : public ::testing::Test {
 protected:
  void TearDown() override {
    if (server) zuDestroyKNet(server);
    zuknet::Settings() = saved;
  }
  zuknet::CoreSettings saved = zuknet::Settings();
  HKELM_NET server = nullptr;
};

// A layer above KNet that keeps every message until its application takes it.
struct Holder {
  std::mutex m;
  // Stored after zuCreateKNet has started the threads that call On.
  std::atomic<HKELM_NET> server{nullptr};
  std::vector<unsigned long long> tickets;  // held, not yet given back
  std::map<unsigned int, unsigned long long> ticketOf;
  std::vector<unsigned int> accepted;
  int delivered = 0;
  int closed = 0;
  bool hold = true;
  static void On(unsigned long, unsigned int s, char* p, unsigned long n, void* inv) {
    Holder* h = static_cast<Holder*>(inv);
    if (p == nullptr) {
      std::lock_guard<std::mutex> g(h->m);
      if (n == 1) h->accepted.push_back(s);
      else ++h->closed;
      return;
    }
    bool hold;
    {
      std::lock_guard<std::mutex> g(h->m);
      hold = h->hold;
    }
    unsigned long long t = hold ? zuNetHoldDelivered(h->server, s, n) : 0;
    std::lock_guard<std::mutex> g(h->m);
    ++h->delivered;
    if (hold) {
      h->tickets.push_back(t);
      h->ticketOf[s] = t;
    }
  }
  int Delivered() {
    std::lock_guard<std::mutex> g(m);
    return delivered;
  }
  // Gives back everything held so far, as an application thread would.
  void ReleaseAll(unsigned long n) {
    std::vector<unsigned long long> t;
    {
      std::lock_guard<std::mutex> g(m);
      t.swap(tickets);
    }
    for (unsigned long long x : t) zuNetReleaseDelivered(server, x, n);
  }
};

TEST_F(KNetDelivery, HeldMessagesKeepTheConnectionAtItsBudgetUntilTheyAreGivenBack) {
  zuknet::Settings().nRecvBudgetMsgs = 4;
  Holder h;
  const int port = FreePort();
  server = zuCreateKNet(Holder::On, port, &h);
  ASSERT_NE(nullptr, server);
  h.server = server;
  // Outside a delivery nothing can be held, and unknown tickets are ignored.
  EXPECT_EQ(0u, zuNetHoldDelivered(server, 3, 10));
  EXPECT_EQ(0u, zuNetHoldDelivered(nullptr, 3, 10));
  zuNetReleaseDelivered(server, 12345, 10);
  zuNetReleaseDelivered(nullptr, 1, 10);

  RawPeer a, b;
  ASSERT_TRUE(a.Open(port));
  ASSERT_TRUE(b.Open(port));
  std::string burst;
  for (int i = 0; i < 40; ++i) burst += Frame("m" + std::to_string(i));
  ASSERT_TRUE(a.Send(burst));
  // The budget of four messages is used up by the held ones; the connection is not read on.
  ASSERT_TRUE(zu::test::WaitFor([&] { return h.Delivered() >= 4; }, 5000));
  usleep(300000);  // gives a connection read past its budget the time to show it
  EXPECT_LE(h.Delivered(), 5) << "held messages did not count in the budget";
  // Another connection is not held back by it.
  ASSERT_TRUE(b.Send(Frame("other")));
  ASSERT_TRUE(zu::test::WaitFor([&] { return h.Delivered() >= 5; }, 5000));
  {
    std::lock_guard<std::mutex> g(h.m);
    ASSERT_EQ(2u, h.ticketOf.size());
    unsigned long long ta = h.ticketOf.begin()->second, tb = h.ticketOf.rbegin()->second;
    EXPECT_NE(0u, ta);
    EXPECT_NE(0u, tb);
    EXPECT_NE(ta, tb) << "two connections share a ticket";
    h.hold = false;
  }
  // Given back from an application thread, the rest comes.
  std::thread app([&] { h.ReleaseAll(2); });
  app.join();
  EXPECT_TRUE(zu::test::WaitFor([&] { return h.Delivered() == 41; }, 10000));

  // A ticket of a closed connection is ignored, also when the number is used again.
  unsigned long long old;
  {
    std::lock_guard<std::mutex> g(h.m);
    h.hold = true;
    old = h.ticketOf.begin()->second;
  }
  a.Close();
  b.Close();
  ASSERT_TRUE(zu::test::WaitFor(
      [&] {
        std::lock_guard<std::mutex> g(h.m);
        return h.closed == 2;
      },
      5000));
  zuNetReleaseDelivered(server, old, 1000000);
  RawPeer c;
  ASSERT_TRUE(c.Open(port));
  ASSERT_TRUE(c.Send(Frame("after")));
  ASSERT_TRUE(zu::test::WaitFor([&] { return h.Delivered() == 42; }, 5000));
  {
    std::lock_guard<std::mutex> g(h.m);
    EXPECT_NE(old, h.tickets.back()) << "a new connection got an old ticket";
    EXPECT_NE(0u, h.tickets.back());
  }
  // The object goes before the holder that its callback uses.
  zuDestroyKNet(server);
  server = nullptr;
}

// Busy connections, opened by a peer in a process of its own, each with a backlog of small
// messages: a new connection's message is handed out after about one message of each busy
// connection, not after all of their backlog.
TEST_F(KNetDelivery, ANewConnectionWaitsOneRoundOfTheBusyOnesNotTheirBacklog) {
  struct Timing {
    std::atomic<int> delivered{0};
    std::atomic<int64_t> pingAt{0};
    static void On(unsigned long, unsigned int, char* p, unsigned long n, void* inv) {
      Timing* t = static_cast<Timing*>(inv);
      if (p == nullptr) return;
      if (n == 4 && memcmp(p, "ping", 4) == 0) t->pingAt.store(zu::test::MonotonicMs());
      t->delivered.fetch_add(1);
    }
  } timing;
  const int port = FreePort();
  server = zuCreateKNet(Timing::On, port, &timing);
  ASSERT_NE(nullptr, server);

  const int kBusy = 20, kEach = 150;  // at 1 ms a message, 3 s in arrival order
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(60);
    std::string burst;
    for (int i = 0; i < kEach; ++i) burst += Frame("busy" + std::to_string(i));
    std::vector<RawPeer> peers(kBusy);
    for (RawPeer& p : peers)
      if (!p.Open(port) || !p.Send(burst)) _exit(1);
    if (write(ready[1], "r", 1) != 1) _exit(1);
    pause();  // the connections stay open until the test is done
    _exit(0);
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(1, read(ready[0], &c, 1));
  close(ready[0]);
  // Delivery of the backlog is under way.
  ASSERT_TRUE(zu::test::WaitFor([&] { return timing.delivered.load() >= 50; }, 10000));
  RawPeer fresh;
  ASSERT_TRUE(fresh.Open(port));
  const int64_t sent = zu::test::MonotonicMs();
  ASSERT_TRUE(fresh.Send(Frame("ping")));
  EXPECT_TRUE(zu::test::WaitFor([&] { return timing.pingAt.load() != 0; }, 10000));
  const int64_t waited = timing.pingAt.load() - sent;
  const int before = timing.delivered.load();
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // One round is 20 messages (20 ms); the backlog left is about 2,900.
  EXPECT_LT(waited, 1000) << "the new connection waited behind " << before << " messages";
}

// A connection just below its budget, all of it held above KNet, then announces a body
// larger than the rest of its budget: the body is not read until the held messages are given
// back, so the connection holds its budget or one body, never both.
TEST_F(KNetDelivery, ABodyThatWouldPassTheBudgetIsReadOnlyOnceTheBacklogHasGone) {
  zuknet::Settings().nRecvBudgetBytes = 1u << 20;
  Holder h;
  const int port = FreePort();
  server = zuCreateKNet(Holder::On, port, &h);
  ASSERT_NE(nullptr, server);
  h.server = server;
  RawPeer peer;
  ASSERT_TRUE(peer.Open(port));
  const int fd = peer.Fd();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(60);
    std::string all;
    for (int i = 0; i < 10; ++i) all += Frame(std::string(100000, 's'));  // just below 1 MiB
    all += Frame(std::string(4u << 20, 'L'));
    size_t done = 0;
    while (done < all.size()) {
      ssize_t r = send(fd, all.data() + done, all.size() - done, MSG_NOSIGNAL);
      if (r <= 0) _exit(1);
      done += static_cast<size_t>(r);
    }
    pause();
    _exit(0);
  }
  ASSERT_TRUE(zu::test::WaitFor([&] { return h.Delivered() >= 10; }, 10000));
  usleep(400000);  // gives a body read past the budget the time to show it
  EXPECT_EQ(10, h.Delivered()) << "the large body was read while the budget was used up";
  {
    std::lock_guard<std::mutex> g(h.m);
    h.hold = false;
  }
  h.ReleaseAll(100000);
  EXPECT_TRUE(zu::test::WaitFor([&] { return h.Delivered() == 11; }, 10000));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // The object goes before the holder that its callback uses (the peer's close is reported).
  zuDestroyKNet(server);
  server = nullptr;
}

}  // namespace
