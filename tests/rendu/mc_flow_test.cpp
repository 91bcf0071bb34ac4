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
#include "KNetProbe.h"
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

  int m_port = 0;
  HVMC m_centre = nullptr;
  App m_app;
  knettest::Prober m_probe{[](const std::string& id) { return Request(id, "Probe"); },
                           [this] {
                             knettest::Queued q;
                             static_cast<CDozMCManager*>(m_centre)->Queued(q.msgs, q.bytes);
                             return q;
                           }};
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
    knettest::Queued most;
    const int64_t slowest = m_probe.AskWhile(c.periodMs, most);
    EXPECT_LT(slowest, knettest::Prober::BoundMs())
        << "ms for the slowest probe while the application was slow";
    EXPECT_LE(most.msgs, kMostQueued) << "the flood piled up in the delivery queue";
    EXPECT_LE(most.bytes, kMostBytes) << "the flood piled up in the delivery queue";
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
  ASSERT_TRUE(WaitFor([&] { return m_probe.Now().msgs >= 100; }, 10000));
  knettest::Queued most;
  EXPECT_LT(m_probe.AskWhile(2500, most), knettest::Prober::BoundMs())
      << "ms for the slowest probe while a peer read nothing";
  EXPECT_LE(most.msgs, kMostQueued);
  silent.Release();
}

}  // namespace
