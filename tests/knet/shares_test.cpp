// The process's budgets are shared: what peers that read nothing, flood, or wait behind a slow
// callback hold never stops another connection or object; a large body is begun however busy
// the others keep the backlog; what a peer sent after its connection was accepted is
// delivered; and a send to a connection that is gone fails. The misbehaving peers run in
// processes of their own.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "KNetProbe.h"
#include "KNetServerFixture.h"
#include "KNetTestUtil.h"
#include "ZuForkPeer.h"
#include "ZuWaitSupport.h"
#include "network/ZuKNet.h"
#include "network/knet_linux/KNetSendAccount.h"
#include "network/knet_linux/SelectServer.h"

using namespace knettest;
using zu::test::ForkedPeer;

namespace {

class KNetShares : public ServerTest {
 protected:
  // Blocks the delivery of messages (the I/O thread's events pass) until Unblock.
  void BlockDeliveries() {
    rec.SetHook([this](const Event& e) {
      while (e.kind == Event::kMsg && !unblocked.load()) usleep(1000);
    });
  }
  void Unblock() { unblocked.store(true); }
  void TearDown() override {
    Unblock();
    ServerTest::TearDown();
  }
  std::atomic<bool> unblocked{false};
};

// Answers every message of at least 4 MiB with "big", every other one with "answer" (after
// pauseMs), from the notifying thread.
struct Answerer {
  ~Answerer() { zuDestroyKNet(server.load()); }
  std::atomic<HKELM_NET> server{nullptr};
  int pauseMs = 0;
  static void On(unsigned long, unsigned int s, char* p, unsigned long n, void* inv) {
    Answerer* a = static_cast<Answerer*>(inv);
    if (p == nullptr) return;
    if (a->pauseMs > 0) usleep(static_cast<useconds_t>(a->pauseMs) * 1000);
    const char* reply = n >= (4u << 20) ? "big" : "answer";
    zuNetSendMsg(a->server.load(), s, const_cast<char*>(reply), strlen(reply));
  }
};

// A peer in a process of its own that sends frames of bodySize bytes as fast as they are
// taken, until it is ended.
std::unique_ptr<ForkedPeer> Flooder(int port, size_t bodySize) {
  return std::unique_ptr<ForkedPeer>(new ForkedPeer([port, bodySize] {
    alarm(60);
    RawPeer p;
    if (!p.Open(port)) return 1;
    const std::string f = Frame(std::string(bodySize, 'f'));
    while (p.Send(f)) {
    }
    return 0;
  }));
}

// Peers that stopped reading (one, or five filled in turns as a broadcast fills them) and a
// peer that reads everything at once, in a process of its own: every send to the reader is
// taken (at most after the little it owes has been read), so it gets all of them.
TEST_F(KNetShares, APeerThatReadsIsNeverRefusedForWhatStoppedPeersHold) {
  const uint64_t kBudget = 8u << 20;
  zuknet::Settings().nProcessSendBytes = kBudget;
  Open();
  std::string body(256 << 10, 'b');
  const int kSends = 40;  // 10 MiB: more than the whole budget
  for (int stoppedCount : {1, 5}) {
    SCOPED_TRACE(std::to_string(stoppedCount) + " stopped peers");
    std::vector<RawPeer> stopped(static_cast<size_t>(stoppedCount));
    std::vector<unsigned int> sockets;
    for (RawPeer& p : stopped) {
      p.SetRecvBuf(32 << 10);
      sockets.push_back(Accept(p));
    }
    RawPeer reader;
    const unsigned int sr = Accept(reader);
    ForkedPeer child([&] {
      alarm(60);
      for (int i = 0; i < kSends; ++i) {
        std::string got;
        if (!reader.RecvFrame(got, 30000) || got.size() != body.size()) return 1;
      }
      return 0;
    });
    reader.Close();
    // The stopped peers take what they are given, in turns, until every one is refused.
    for (int round = 0; round < 200; ++round) {
      bool any = false;
      for (unsigned int s : sockets) any = zuNetSendMsg(server, s, &body[0], body.size()) == 1 || any;
      if (!any) break;
    }
    EXPECT_LE(zuknet::CSendAccount::ProcessOwed(), kBudget);
    int taken = 0;
    for (; taken < kSends; ++taken)
      if (!zu::test::WaitFor([&] { return zuNetSendMsg(server, sr, &body[0], body.size()) == 1; },
                             5000))
        break;
    EXPECT_EQ(kSends, taken) << "a send to the peer that reads was refused";
    EXPECT_EQ(0, child.Join(30000)) << "the reader did not get every body";
    stopped.clear();
    ASSERT_TRUE(rec.WaitCount(Event::kClose, static_cast<size_t>(rec.Count(Event::kAccept))));
    EXPECT_TRUE(zu::test::WaitFor([] { return zuknet::CSendAccount::ProcessOwed() == 0; }, 5000));
  }
}

// One object's connection floods while its callback is stuck: another object of the process
// still answers a fresh peer at once.
TEST_F(KNetShares, AStuckObjectLeavesRoomForAnotherObjectsFreshPeer) {
  BlockDeliveries();
  Open();
  std::unique_ptr<ForkedPeer> flood = Flooder(port, 16);
  // Until the stuck object is held back: what waits stops growing.
  int last = -1;
  ASSERT_TRUE(zu::test::WaitFor(
      [&] {
        const int now = zuknet::ProcessRecvMsgs();
        const bool still = now >= 400 && now == last;
        last = now;
        usleep(100 * 1000);  // the next look comes later
        return still;
      },
      10000))
      << zuknet::ProcessRecvMsgs() << " messages waiting";
  Answerer other;
  const int otherPort = FreePort();
  other.server.store(zuCreateKNet(Answerer::On, otherPort, &other));
  ASSERT_NE(nullptr, other.server.load());
  RawPeer peer;
  ASSERT_TRUE(peer.Open(otherPort));
  for (int i = 0; i < 5; ++i) {
    const int64_t start = zu::test::MonotonicMs();
    ASSERT_TRUE(peer.Send(Frame("ping")));
    std::string body;
    ASSERT_TRUE(peer.RecvFrame(body, 10000)) << "no answer";
    const int64_t ms = zu::test::MonotonicMs() - start;
    EXPECT_LT(ms, Prober::BoundMs()) << "answer " << i << " took " << ms << " ms";
  }
  EXPECT_LE(zuknet::ProcessRecvMsgs(), zuknet::Settings().nProcessRecvMsgs);
  Unblock();
  flood.reset();
}

// Peers each within their own budget keep the process's backlog full of 256 KiB bodies: a
// 6 MiB body of another peer is still begun, and answered, soon.
TEST_F(KNetShares, ALargeBodyIsBegunWhileOtherPeersKeepTheBacklogFull) {
  zuknet::Settings().nProcessRecvBytes = 8u << 20;
  zuknet::Settings().nRecvBudgetBytes = 2u << 20;
  Answerer dev;
  dev.pauseMs = 2;
  const int devPort = FreePort();
  dev.server.store(zuCreateKNet(Answerer::On, devPort, &dev));
  ASSERT_NE(nullptr, dev.server.load());
  std::vector<std::unique_ptr<ForkedPeer> > floods;
  for (int i = 0; i < 8; ++i) floods.push_back(Flooder(devPort, 256 << 10));
  ASSERT_TRUE(zu::test::WaitFor([] { return zuknet::ProcessRecvBytes() >= (5u << 20); }, 10000))
      << zuknet::ProcessRecvBytes() << " bytes waiting";
  RawPeer peer;
  ASSERT_TRUE(peer.Open(devPort));
  const int64_t start = zu::test::MonotonicMs();
  ASSERT_TRUE(peer.Send(Frame(std::string(6u << 20, 'L'))));
  std::string body;
  bool big = false;
  while (!big && peer.RecvFrame(body, 20000)) big = body == "big";
  const int64_t ms = zu::test::MonotonicMs() - start;
  EXPECT_TRUE(big) << "the large body was not delivered";
  const int64_t bound = (zu::test::UnderSanitizer() ? 3 : 1) * Prober::BoundMs();
  EXPECT_LT(ms, bound) << "the large body took " << ms << " ms";
}

// Peers from one address send a request each and close, 120 of them in two rounds, while
// deliveries are held: their requests are all delivered, and the address's next connection is
// welcome (only open connections count in the rule against a hundred from one address).
TEST_F(KNetShares, RequestsOfClosedConnectionsAreDeliveredAndTheirAddressIsNotRefused) {
  BlockDeliveries();
  Open();
  const int kRound = 60;
  ForkedPeer churn([&] {
    alarm(60);
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < kRound; ++i) {
        RawPeer p;
        if (!p.Open(port, "127.0.0.5") || !p.Send(Frame("request"))) return 1;
      }
      if (round == 0) {
        churn.Ready();  // the test waits until the device has seen them closed
        churn.Held();
      }
    }
    return 0;
  });
  ASSERT_TRUE(churn.WaitReady(30000));
  ASSERT_TRUE(rec.WaitCount(Event::kClose, kRound, 20000)) << rec.Count(Event::kClose);
  churn.Release();
  ASSERT_EQ(0, churn.Join(30000));
  ASSERT_TRUE(rec.WaitCount(Event::kClose, 2 * kRound, 20000)) << rec.Count(Event::kClose);
  EXPECT_EQ(static_cast<size_t>(2 * kRound), rec.Count(Event::kAccept));
  RawPeer fresh;
  ASSERT_TRUE(fresh.Open(port, "127.0.0.5"));
  ASSERT_TRUE(fresh.Send(Frame("fresh")));
  EXPECT_TRUE(rec.WaitCount(Event::kAccept, 2 * kRound + 1, 5000)) << "the fresh peer was refused";
  EXPECT_TRUE(fresh.Silent(300)) << "the fresh peer's connection was closed";
  Unblock();
  EXPECT_TRUE(rec.WaitCount(Event::kMsg, 2 * kRound + 1, 20000)) << rec.Count(Event::kMsg);
  EXPECT_EQ(static_cast<size_t>(2 * kRound), rec.Count(Event::kClose));
}

// Sends to a number that never was a connection, to one whose peer sent a request and closed
// its side (answered from the callback of that request), and to one reported closed: each
// answers failure.
TEST_F(KNetShares, ASendToAConnectionThatIsGoneFails) {
  std::atomic<int> answered{0}, refused{0};
  rec.SetHook([&](const Event& e) {
    if (e.kind != Event::kMsg) return;
    while (!unblocked.load()) usleep(1000);  // until the peer has closed its side
    int ok = 0;
    for (int i = 0; i < 20; ++i)
      ok += zuNetSendMsg(server, e.s, const_cast<char*>("answer"), 6);
    (ok == 0 ? refused : answered).fetch_add(1);
  });
  Open();
  EXPECT_EQ(0, zuNetSendMsg(server, 60000, const_cast<char*>("x"), 1)) << "never connected";
  ForkedPeer halfClosed([&] {
    alarm(60);
    RawPeer p;
    if (!p.Open(port) || !p.Send(Frame("request"))) return 1;
    shutdown(p.Fd(), SHUT_WR);
    halfClosed.Ready();
    return p.WaitClosed(20000) ? 0 : 2;
  });
  ASSERT_TRUE(halfClosed.WaitReady(20000));
  Unblock();
  ASSERT_TRUE(rec.WaitCount(Event::kMsg, 1));
  EXPECT_EQ(0, halfClosed.Join(30000));
  EXPECT_EQ(1, refused.load()) << "sends to a peer that closed its side answered success";
  ASSERT_TRUE(rec.WaitCount(Event::kClose, 1));
  std::vector<Event> ev = rec.Events();
  unsigned int gone = 0;
  for (const Event& e : ev)
    if (e.kind == Event::kClose) gone = e.s;
  EXPECT_EQ(0, zuNetSendMsg(server, gone, const_cast<char*>("x"), 1)) << "reported closed";
  EXPECT_EQ(0, zuNetSendMsgSync(server, gone, const_cast<char*>("x"), 1)) << "reported closed";
}

}  // namespace
