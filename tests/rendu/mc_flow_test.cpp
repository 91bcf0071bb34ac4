// The message centre's delivery queue against peers in processes of their own that send more
// than the application takes: the budget of each connection covers its messages until the
// application has taken them, and the other peers are served in turns meanwhile.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "DozMCManager.h"
#include "KNetTestUtil.h"
#include "RenduTestUtil.h"
#include "ZuForkPeer.h"
#include "ZuTestSupport.h"
#include "raz/DozMC.h"

using namespace rendu_test;
using zu::test::WaitFor;

namespace {

// Received messages a connection may have waiting for the application (the transport's budget).
const size_t kBudgetMsgs = 1000;
const unsigned long long kBudgetBytes = 8ull << 20;
// The budget covers the transport's queue and this one together; the frames one read of the
// transport completes may come on top.
const size_t kMostQueued = kBudgetMsgs + 100;
const unsigned long long kMostBytes = kBudgetBytes + (1 << 20);

std::string Request(const std::string& id, const std::string& command, size_t pad = 0) {
  return knettest::Frame(Prefix(16, 0) + Dispatch(id, command, "request") + std::string(pad, 'p') +
                         std::string(1, '\0'));
}

// The application: "Probe" requests get a short reply at once; "Flood" requests are counted in
// the order they come and "Ask" requests get a reply of replyBytes, each taking slowMs.
struct App {
  HVMC centre = nullptr;
  std::atomic<int> slowMs{0};
  std::atomic<int> replyBytes{0};
  std::mutex lock;
  std::vector<long> flood;  // sequence numbers, as delivered
  size_t Flooded() {
    std::lock_guard<std::mutex> g(lock);
    return flood.size();
  }
  void Forget() {
    std::lock_guard<std::mutex> g(lock);
    flood.clear();
  }
  void Reply(unsigned s, IDozMsg* msg, size_t bytes) {
    IDozMsgFactory* f = Vmc_GetIDozMsgFactory(centre);
    std::string text(bytes + 1, 'r');
    IDozMsg* reply = nullptr;
    f->CreateFromContent(&reply, 16, msg->GetMsgId(), MSG_CATEGORY_DATAFEEDBACK, msg->GetCommand(),
                         nullptr, &text[0], nullptr, nullptr, NETDATA_TYPE_CONFIG);
    if (reply != nullptr) Vmc_SendMsg(centre, s, reply);
    f->DestoryMsg(&reply);
  }
  static void OnMessage(const char*, unsigned s, IDozMsg* msg, void* user) {
    App* app = static_cast<App*>(user);
    const std::string command = msg->GetCommand();
    if (command == "Probe") {
      app->Reply(s, msg, 4);
      return;
    }
    if (command == "Ask") {
      app->Reply(s, msg, static_cast<size_t>(app->replyBytes.load()));
    } else if (command == "Flood") {
      std::lock_guard<std::mutex> g(app->lock);
      app->flood.push_back(atol(msg->GetMsgId()));
    }
    if (app->slowMs.load() > 0) usleep(static_cast<useconds_t>(app->slowMs.load()) * 1000);
  }
};

class McFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int attempt = 0; attempt < 3 && m_centre == nullptr; ++attempt) {
      m_port = zu::test::FreePort();
      m_centre = Vmc_Create(App::OnMessage, nullptr, nullptr, m_port, &m_app);
    }
    ASSERT_NE(nullptr, m_centre);
    m_app.centre = m_centre;
    ASSERT_TRUE(m_probe.Open(m_port));
  }
  void TearDown() override { Vmc_Destroy(m_centre); }

  // Asks the centre once from the probe connection; the milliseconds until the answer came,
  // or -1 when none came within limitMs.
  int64_t ProbeMs(int n, int limitMs) {
    const std::string id = "probe-" + std::to_string(n);
    const int64_t start = zu::test::MonotonicMs();
    if (!m_probe.Send(Request(id, "Probe"))) return -1;
    std::string body;
    while (m_probe.RecvFrame(
        body, std::max(1, limitMs - static_cast<int>(zu::test::MonotonicMs() - start)))) {
      if (body.size() > 72 && std::string(body.c_str() + 8) == id)
        return zu::test::MonotonicMs() - start;
    }
    return -1;
  }
  // Messages waiting for the application now (their bytes in *bytes).
  size_t QueuedNow(unsigned long long* bytes = nullptr) {
    size_t queued = 0;
    unsigned long long b = 0;
    static_cast<CDozMCManager*>(m_centre)->Queued(queued, b);
    if (bytes != nullptr) *bytes = b;
    return queued;
  }
  // Probes every 100 ms for periodMs while sampling the delivery queue; the slowest answer.
  int64_t ProbeWhile(int periodMs, size_t& mostQueued, unsigned long long& mostBytes) {
    int64_t slowest = 0;
    const int64_t end = zu::test::MonotonicMs() + periodMs;
    for (int n = 0; zu::test::MonotonicMs() < end; ++n) {
      int64_t ms = ProbeMs(n, 10000);
      if (ms < 0) return 10000;
      slowest = std::max(slowest, ms);
      for (int i = 0; i < 10; ++i) {
        unsigned long long bytes = 0;
        size_t queued = QueuedNow(&bytes);
        mostQueued = std::max(mostQueued, queued);
        mostBytes = std::max(mostBytes, bytes);
        usleep(10 * 1000);
      }
    }
    return slowest;
  }
  // The answer time a probe is allowed: 2 s, more where everything runs several times slower.
  static int64_t ProbeBoundMs() { return zu::test::UnderEmulation() ? 6000 : 2000; }

  int m_port = 0;
  HVMC m_centre = nullptr;
  App m_app;
  knettest::RawPeer m_probe;
};

TEST_F(McFlowTest, ASlowApplicationHoldsAFloodingPeerBackAtItsSocketAndLosesNothing) {
  // Small requests reach the budget's count first, large ones its bytes.
  const struct {
    const char* name;
    int count;
    size_t pad;
    int periodMs;
  } cases[] = {{"small requests", 2000, 200, 2000}, {"large requests", 300, 60 << 10, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_app.slowMs = 5;
    m_app.Forget();
    // Written before the fork: the child of a threaded process allocates nothing.
    std::string frames;
    for (int i = 0; i < c.count; ++i) frames += Request(std::to_string(i), "Flood", c.pad);
    zu::test::ForkedPeer flooder([&] {
      knettest::RawPeer peer;
      if (!peer.Open(m_port)) return 2;
      if (!peer.Send(frames)) return 3;
      flooder.Ready();
      flooder.Held();
      return 0;
    });
    ASSERT_TRUE(WaitFor([&] { return m_app.Flooded() > 0; }, 10000));
    size_t mostQueued = 0;
    unsigned long long mostBytes = 0;
    const int64_t slowest = ProbeWhile(c.periodMs, mostQueued, mostBytes);
    EXPECT_LT(slowest, ProbeBoundMs()) << "ms for the slowest probe while the application was slow";
    EXPECT_LE(mostQueued, kMostQueued) << "the flood piled up in the delivery queue";
    EXPECT_LE(mostBytes, kMostBytes) << "the flood piled up in the delivery queue";
    // Once the application is quick again, every message arrives, in the order sent.
    m_app.slowMs = 0;
    ASSERT_TRUE(flooder.WaitReady(30000));
    EXPECT_TRUE(WaitFor([&] { return m_app.Flooded() == static_cast<size_t>(c.count); }, 30000))
        << m_app.Flooded() << " of " << c.count;
    flooder.Release();
    EXPECT_EQ(0, flooder.Join(10000));
    std::lock_guard<std::mutex> g(m_app.lock);
    ASSERT_EQ(static_cast<size_t>(c.count), m_app.flood.size());
    for (int i = 0; i < c.count; ++i) ASSERT_EQ(i, m_app.flood[i]) << "lost or out of order";
  }
}

TEST_F(McFlowTest, APeerThatNeverReadsItsRepliesDelaysNoOtherPeer) {
  // Every question is answered with 64 KiB, as a device answers a query for a picture, and
  // costs the application 2 ms.
  m_app.replyBytes = 64 << 10;
  m_app.slowMs = 2;
  const int kAsks = zu::test::UnderEmulation() ? 2000 : 5000;
  std::string frames;
  for (int i = 0; i < kAsks; ++i) frames += Request("ask-" + std::to_string(i), "Ask");
  zu::test::ForkedPeer silent([&] {
    knettest::RawPeer peer;
    if (!peer.Prepare()) return 2;
    peer.SetRecvBuf(4096);
    if (!peer.ConnectTo(m_port)) return 2;
    if (!peer.Send(frames)) return 3;
    silent.Ready();
    silent.Held();
    return 0;
  });
  // Its questions pile up before the probing starts.
  ASSERT_TRUE(WaitFor([&] { return QueuedNow() >= 100; }, 10000));
  size_t mostQueued = 0;
  unsigned long long mostBytes = 0;
  EXPECT_LT(ProbeWhile(2500, mostQueued, mostBytes), ProbeBoundMs())
      << "ms for the slowest probe while a peer read nothing";
  EXPECT_LE(mostQueued, kMostQueued);
  silent.Release();
}

}  // namespace
