// The transport against peers that do not play along: peers that never read their replies,
// descriptors reused while old messages are still being delivered, bodies left unfinished.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "KNetServerFixture.h"
#include "KNetTestUtil.h"
#include "ZuTestSupport.h"
#include "network/ZuKNet.h"
#include "network/knet_linux/MySelect.h"
#include "network/knet_linux/SelectServer.h"

using namespace knettest;

namespace {

using zu::test::RssBytes;
using zu::test::UnderSanitizer;

class KNetCareless : public ServerTest {
 protected:
  // Shortened bounds for one test.
  void ShortBounds(int stallMs, uint64_t queuedBytes) {
    zuknet::Settings().nBindRetryMs = 50;
    zuknet::Settings().nStallCloseMs = stallMs;
    zuknet::Settings().nMaxQueuedBytes = queuedBytes;
  }
  bool Closed(unsigned int s) {
    for (const Event& e : rec.Events())
      if (e.kind == Event::kClose && e.s == s) return true;
    return false;
  }
};

TEST_F(KNetCareless, PeersThatNeverReadHoldNoSendingThreadAndAreEndedAfterTheBound) {
  ShortBounds(1500, 4u << 20);
  Open();
  // Every request is answered with 256 KiB, as a device answers a query for a picture.
  std::string reply(256 << 10, 'r');
  rec.SetHook([&](const Event& e) {
    if (e.kind == Event::kMsg) zuNetSendMsg(server, e.s, &reply[0], reply.size());
  });
  RawPeer stalled1, stalled2, fine;
  stalled1.SetRecvBuf(4096);
  stalled2.SetRecvBuf(4096);
  unsigned int s1 = Accept(stalled1);
  unsigned int s2 = Accept(stalled2);
  unsigned int sf = Accept(fine);
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(stalled1.Send(Frame("q")));
    ASSERT_TRUE(stalled2.Send(Frame("q")));
  }
  ASSERT_TRUE(rec.WaitCount(Event::kMsg, 80));
  usleep(100000);
  // The third peer is answered at once, again and again, while the other two read nothing.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(fine.Send(Frame("q")));
    std::string body;
    int64_t t0 = zu::test::MonotonicMs();
    ASSERT_TRUE(fine.RecvFrame(body, 1000)) << "request " << i << " went unanswered";
    EXPECT_LT(zu::test::MonotonicMs() - t0, 500);
    EXPECT_EQ(reply.size(), body.size());
  }
  // The bytes waiting for a stalled connection are bounded: a send past the bound fails (past
  // four times the bound at the latest, should the peer have taken a byte just before).
  std::string more(1 << 20, 'm');
  int refused = 0;
  for (int i = 0; i < 32; ++i) refused += zuNetSendMsg(server, s1, &more[0], more.size()) == 0;
  EXPECT_GT(refused, 0);
  // Once the stalled peers have taken nothing for the bound, they are ended with a close event.
  int64_t deadline = zu::test::MonotonicMs() + 6000;
  while (zu::test::MonotonicMs() < deadline && !(Closed(s1) && Closed(s2))) usleep(20000);
  EXPECT_TRUE(Closed(s1));
  EXPECT_TRUE(Closed(s2));
  EXPECT_FALSE(Closed(sf));
  EXPECT_TRUE(stalled1.WaitClosed(10000));
  // The healthy peer is still served.
  ASSERT_TRUE(fine.Send(Frame("q")));
  std::string body;
  EXPECT_TRUE(fine.RecvFrame(body, 2000));
}

TEST_F(KNetCareless, ASyncSendToAPeerThatNeverReadsGivesUpAfterTheBound) {
  ShortBounds(800, 64u << 20);
  Open();
  RawPeer stalled;
  stalled.SetRecvBuf(4096);
  unsigned int s = Accept(stalled);
  std::string big(8 << 20, 'x');
  int64_t t0 = zu::test::MonotonicMs();
  EXPECT_EQ(0, zuNetSendMsgSync(server, s, &big[0], big.size()));
  EXPECT_LT(zu::test::MonotonicMs() - t0, 5000);
  EXPECT_TRUE(rec.WaitCount(Event::kClose, 1, 5000));
}

// A peer in a process of its own sends 100 KB messages as fast as loopback allows. The
// messages waiting for delivery stay within the connection's budget (the connection is not read
// meanwhile), another peer is answered throughout, and every message of the flood arrives,
// whole and in order, once it stops.
TEST_F(KNetCareless, AFloodingPeerIsHeldBackWithoutLosingAnything) {
  const uint64_t kBudget = 2u << 20;
  zuknet::Settings().nRecvBudgetBytes = kBudget;
  // A callback of its own: the flood is counted, not kept.
  struct Flood {
    std::mutex m;
    std::condition_variable cv;
    std::vector<unsigned int> accepted;
    unsigned int probe = 0;
    // Stored after zuCreateKNet has started the threads that call On.
    std::atomic<HKELM_NET> server{nullptr};
    std::vector<uint32_t> seq;  // sequence numbers of the flood's messages, as delivered
    bool whole = true;
    static void On(unsigned long, unsigned int s, char* p, unsigned long n, void* inv) {
      Flood* f = static_cast<Flood*>(inv);
      std::unique_lock<std::mutex> g(f->m);
      if (p == nullptr) {
        if (n == 1) f->accepted.push_back(s);
      } else if (s == f->probe) {
        g.unlock();
        zuNetSendMsg(f->server, s, const_cast<char*>("pong"), 4);
        return;
      } else {
        uint32_t q = 0;
        memcpy(&q, p, 4);
        f->seq.push_back(q);
        f->whole = f->whole && n == 100000 && p[n - 1] == static_cast<char>(q);
      }
      f->cv.notify_all();
    }
    size_t Delivered() {
      std::lock_guard<std::mutex> g(m);
      return seq.size();
    }
  } flood;
  port = FreePort();
  server = zuCreateKNet(Flood::On, port, &flood);
  ASSERT_NE(nullptr, server);
  flood.server = server;
  CMySelect* obj = dynamic_cast<CMySelect*>(static_cast<IKNet*>(server));
  ASSERT_NE(nullptr, obj);
  RawPeer probe;
  ASSERT_TRUE(probe.Open(port));
  {
    std::unique_lock<std::mutex> g(flood.m);
    ASSERT_TRUE(
        flood.cv.wait_for(g, std::chrono::seconds(5), [&] { return !flood.accepted.empty(); }));
    flood.probe = flood.accepted[0];
  }

  // The flooder: whole frames for 3 s (at most 4,000), then it reports how many it sent.
  std::string frame = Frame(std::string(100000, 'f'));
  int report[2];
  ASSERT_EQ(0, pipe(report));
  RawPeer flooder;
  ASSERT_TRUE(flooder.Open(port));
  const int fd = flooder.Fd();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int64_t end = zu::test::MonotonicMs() + 3000;
    uint32_t sent = 0;
    while (sent < 4000 && zu::test::MonotonicMs() < end) {
      memcpy(&frame[8], &sent, 4);
      frame.back() = static_cast<char>(sent);
      size_t done = 0;
      while (done < frame.size()) {
        ssize_t r = send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (r <= 0) _exit(1);
        done += static_cast<size_t>(r);
      }
      ++sent;
    }
    ssize_t w = write(report[1], &sent, sizeof(sent));
    _exit(w == sizeof(sent) ? 0 : 1);
  }
  flooder.Close();  // the child holds its own copy
  close(report[1]);

  // While it floods: the probe is answered within 2 s, and the backlog stays within bounds.
  long long most = 0;
  int answered = 0;
  int64_t floodEnd = zu::test::MonotonicMs() + 2800;
  while (zu::test::MonotonicMs() < floodEnd) {
    ASSERT_TRUE(probe.Send(Frame("ping")));
    int64_t t0 = zu::test::MonotonicMs();
    std::string body;
    ASSERT_TRUE(probe.RecvFrame(body, 5000)) << "the probe went unanswered";
    EXPECT_LT(zu::test::MonotonicMs() - t0, 2000);
    ++answered;
    for (int i = 0; i < 20; ++i) {
      most = std::max(most, obj->QueuedRecvBytes());
      usleep(10000);
    }
  }
  uint32_t sent = 0;
  ASSERT_EQ(static_cast<ssize_t>(sizeof(sent)), read(report[0], &sent, sizeof(sent)));
  close(report[0]);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GT(answered, 3);
  // A delivery in progress and the message completed next may come on top of the budget.
  EXPECT_LE(most, static_cast<long long>(kBudget + 300000)) << "received messages piled up";
  EXPECT_GT(sent, 100u) << "the flood was too small to show anything";

  int64_t deadline = zu::test::MonotonicMs() + 20000;
  while (flood.Delivered() < sent && zu::test::MonotonicMs() < deadline) usleep(20000);
  zuDestroyKNet(server);  // no delivery runs past this point
  server = nullptr;
  EXPECT_TRUE(flood.whole);
  ASSERT_EQ(sent, flood.seq.size());
  for (uint32_t i = 0; i < sent; ++i) ASSERT_EQ(i, flood.seq[i]) << "lost or out of order";
}

TEST_F(KNetCareless, ADescriptorIsNotReusedWhileMessagesOfItsConnectionAreDelivered) {
  Open();
  std::atomic<bool> slow{true};
  rec.SetHook([&](const Event& e) {
    if (e.kind == Event::kMsg && slow.load()) usleep(30000);
  });
  RawPeer a;
  unsigned int sa = Accept(a);
  std::string burst;
  for (int i = 0; i < 20; ++i) burst += Frame("a" + std::to_string(i));
  ASSERT_TRUE(a.Send(burst));
  ASSERT_TRUE(rec.WaitCount(Event::kMsg, 1));
  a.Close();
  ASSERT_TRUE(rec.WaitCount(Event::kClose, 1));
  // A new peer arrives while A's messages are still being handed out with A's socket.
  RawPeer b;
  unsigned int sb = Accept(b);
  size_t delivered = rec.Count(Event::kMsg);
  EXPECT_LT(delivered, 20u) << "the messages were delivered too fast to show anything";
  EXPECT_NE(sa, sb) << "a connection got the descriptor of one whose messages are still delivered";
  slow.store(false);
  ASSERT_TRUE(rec.WaitCount(Event::kMsg, 20));
  for (const Event& e : rec.Events()) {
    if (e.kind == Event::kMsg) {
      EXPECT_EQ(sa, e.s);
    }
  }
  // Once they are delivered the number is free again.
  ASSERT_TRUE(b.Send(Frame("b")));
  ASSERT_TRUE(rec.WaitCount(Event::kMsg, 21));
}

TEST_F(KNetCareless, UnfinishedLargeBodiesDoNotStayInTheBufferList) {
  if (UnderSanitizer()) GTEST_SKIP() << "the sanitizer keeps freed memory in quarantine";
  Open();
  const size_t kBody = 8 << 20;
  const size_t kSent = 7 << 20;
  std::string part(kSent, 'p');
  long long before = RssBytes();
  {
    std::vector<std::unique_ptr<RawPeer> > peers;
    for (int i = 0; i < 12; ++i) {
      peers.emplace_back(new RawPeer);
      Accept(*peers.back());
      ASSERT_TRUE(peers.back()->Send(Head(static_cast<uint32_t>(kBody + 8), true) + part));
    }
    // Wait until the server has taken the bytes in.
    int64_t deadline = zu::test::MonotonicMs() + 10000;
    while (zu::test::MonotonicMs() < deadline && RssBytes() - before < 60ll << 20) usleep(20000);
    ASSERT_GT(RssBytes() - before, 60ll << 20);
  }
  ASSERT_TRUE(rec.WaitCount(Event::kClose, 12));
  EXPECT_TRUE(zu::test::WaitFor([&] { return RssBytes() - before < 24ll << 20; }, 3000))
      << "the unfinished bodies' buffers are still held";
}

}  // namespace
