// The network service's dispatch against peers in processes of their own that send more than
// the owner takes: the budget of each connection covers its messages until the owner has
// taken them, and the other peers are served in turns meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "KNetProbe.h"
#include "NetServiceTestUtil.h"
#include "ZuForkPeer.h"
#include "ZuTestSupport.h"

using namespace nstest;
using zu::test::WaitFor;

namespace {

// Received messages a connection may have waiting for the owner (the transport's budget).
const size_t kBudgetMsgs = 1000;
const unsigned long long kBudgetBytes = 8ull << 20;
// The budget covers the transport's queue and this one together; the frames one read of the
// transport completes may come on top.
const size_t kMostQueued = kBudgetMsgs + 100;
const unsigned long long kMostBytes = kBudgetBytes + (1 << 20);

std::string Request(const std::string& id, const std::string& command, size_t pad = 0) {
  return knettest::Frame(TextFrame(id, command, "request", std::string(pad + 1, 'p')));
}

// The owner: "Probe" requests get a short reply at once; "Flood" requests are counted in the
// order they come and "Ask" requests get a reply of replyBytes, each taking slowMs.
struct App {
  Factory fac;
  CNetWorkService* svc = nullptr;
  std::atomic<int> slowMs{0};
  std::atomic<int> replyBytes{0};
  std::mutex lock;
  std::vector<long> flood;  // sequence numbers, as handled
  size_t Flooded() {
    std::lock_guard<std::mutex> g(lock);
    return flood.size();
  }
  void Forget() {
    std::lock_guard<std::mutex> g(lock);
    flood.clear();
  }
  void Reply(unsigned s, RAZ_INetMsg* msg, size_t bytes) {
    RAZ_INetMsg* reply = fac.Text(msg->GetCommand(), MSG_CATEGORY_DATAFEEDBACK,
                                  std::string(bytes, 'r'), msg->GetMsgId());
    if (reply == nullptr) return;
    svc->SendASync(reply, s);
    fac.Destroy(reply);
  }
  static void OnEvent(unsigned long, const char*, unsigned, void*) {}
  static void OnMsg(RAZ_INetMsg* msg, const char*, unsigned s, void* arg) {
    App* app = static_cast<App*>(arg);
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

class NetServiceFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_svc.reset(new CNetWorkService(App::OnEvent, &m_app, App::OnMsg, &m_app, m_app.fac.f, false));
    m_app.svc = m_svc.get();
    for (int attempt = 0; attempt < 3 && m_port == 0; ++attempt) {
      int port = knettest::FreePort();
      if (m_svc->OpenServer(port) == ZU_ErrSuccess) m_port = port;
    }
    ASSERT_NE(0, m_port);
    ASSERT_TRUE(m_probe.Open(m_port));
  }
  void TearDown() override { m_svc.reset(); }

  App m_app;
  std::unique_ptr<CNetWorkService> m_svc;
  int m_port = 0;
  knettest::Prober m_probe{[](const std::string& id) { return Request(id, "Probe"); },
                           [this] {
                             knettest::Queued q;
                             m_svc->Queued(q.msgs, q.bytes);
                             return q;
                           }};
};

TEST_F(NetServiceFlowTest, ASlowOwnerHoldsAFloodingPeerBackAtItsSocketAndLosesNothing) {
  // Small requests reach the budget's count first, large ones its bytes.
  const struct {
    const char* name;
    int count;
    size_t pad;
    int periodMs;
    int slowMs;
  } cases[] = {{"small requests", 2000, 200, 2000, 10},
               {"large requests", 400, 60 << 10, 1000, 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_app.slowMs = c.slowMs;  // three dispatch threads: 10 ms, about 300 messages a second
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
    ASSERT_TRUE(WaitUntil([&] { return m_app.Flooded() > 0; }, 10000));
    knettest::Queued most;
    const int64_t slowest = m_probe.AskWhile(c.periodMs, most);
    EXPECT_LT(slowest, knettest::Prober::BoundMs())
        << "ms for the slowest probe while the owner was slow";
    EXPECT_LE(most.msgs, kMostQueued) << "the flood piled up in the service";
    EXPECT_LE(most.bytes, kMostBytes) << "the flood piled up in the service";
    // Once the owner is quick again, every message arrives, each once.
    m_app.slowMs = 0;
    ASSERT_TRUE(flooder.WaitReady(30000));
    EXPECT_TRUE(WaitUntil([&] { return m_app.Flooded() == static_cast<size_t>(c.count); }, 30000))
        << m_app.Flooded() << " of " << c.count;
    flooder.Release();
    EXPECT_EQ(0, flooder.Join(10000));
    std::lock_guard<std::mutex> g(m_app.lock);
    std::vector<long> seen = m_app.flood;
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(static_cast<size_t>(c.count), seen.size());
    for (int i = 0; i < c.count; ++i) ASSERT_EQ(i, seen[i]) << "lost or handled twice";
  }
}

TEST_F(NetServiceFlowTest, APeerThatNeverReadsItsRepliesDelaysNoOtherPeer) {
  // Every question is answered with 64 KiB, as a device answers a query for a picture, and
  // costs the owner 5 ms.
  m_app.replyBytes = 64 << 10;
  m_app.slowMs = 5;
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
