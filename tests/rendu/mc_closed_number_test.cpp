// A closed connection's socket number belongs to it until the application has had its close
// event: what the application sends to that number before then fails, and never reaches a
// peer that connected meanwhile. The peers run in processes of their own and speak the frames
// by hand.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "KNetTestUtil.h"
#include "RenduTestUtil.h"
#include "ZuForkPeer.h"
#include "ZuTestSupport.h"
#include "raz/DozMC.h"

using namespace rendu_test;
using zu::test::WaitFor;

namespace {

const unsigned kNone = static_cast<unsigned>(-1);

// The application: "Busy" holds the delivery thread until released; "Echo" and "Ping"
// requests are answered on their socket (the answers to "Echo" are recorded). With askOnClose
// the close event of that socket sends it a synchronous "Question".
struct App {
  std::atomic<HVMC> centre{nullptr};
  std::atomic<bool> busyHeld{false};
  std::atomic<bool> busy{false};
  std::atomic<unsigned> busySock{kNone};
  std::atomic<unsigned> askOnClose{kNone};
  std::atomic<long> asked{-1};
  std::atomic<int64_t> askedMs{-1};
  std::atomic<int> echoesAtClose{-1};
  std::mutex lock;
  std::vector<long> echoSends;
  std::vector<unsigned> accepted, closed;

  void Reset() {
    std::lock_guard<std::mutex> g(lock);
    echoSends.clear();
    accepted.clear();
    closed.clear();
    askOnClose = kNone;
    busySock = kNone;
    asked = -1;
    askedMs = -1;
    echoesAtClose = -1;
  }
  template <class F>
  auto Locked(F f) {
    std::lock_guard<std::mutex> g(lock);
    return f();
  }
  IDozMsg* Make(const char* id, MsgCategoray category, const char* command) {
    IDozMsg* m = nullptr;
    char text[] = "t";
    Vmc_GetIDozMsgFactory(centre.load())
        ->CreateFromContent(&m, 16, id, category, command, nullptr, text, nullptr, nullptr,
                            NETDATA_TYPE_CONFIG);
    return m;
  }
  static void OnMessage(const char*, unsigned s, IDozMsg* msg, void* user) {
    App* app = static_cast<App*>(user);
    const std::string command = msg->GetCommand();
    if (command == "Busy") {
      app->busySock = s;
      app->busy = true;
      WaitFor([app] { return !app->busyHeld.load(); }, 60000);
      app->busy = false;
      return;
    }
    if (msg->GetMsgCategoray() != MSG_CATEGORY_REQUEST) return;
    IDozMsg* reply = app->Make(msg->GetMsgId(), MSG_CATEGORY_DATAFEEDBACK, command.c_str());
    if (reply == nullptr) return;
    const long r = Vmc_SendMsg(app->centre.load(), s, reply);
    Vmc_GetIDozMsgFactory(app->centre.load())->DestoryMsg(&reply);
    if (command == "Echo") {
      app->Locked([&] { app->echoSends.push_back(r); });
      usleep(20 * 1000);  // an application that takes its time
    }
  }
  static void OnEvent(const char*, unsigned s, unsigned long ev, void* user) {
    App* app = static_cast<App*>(user);
    app->Locked([&] {
      (ev == 1 ? app->accepted : app->closed).push_back(s);
      if (ev == 0 && app->closed.size() == 1) app->echoesAtClose = static_cast<int>(app->echoSends.size());
    });
    if (ev != 0 || s != app->askOnClose.load()) return;
    IDozMsg* q = app->Make("question-1", MSG_CATEGORY_REQUEST, "Question");
    IDozMsg* reply = nullptr;
    const int64_t start = zu::test::MonotonicMs();
    app->asked = Vmc_SendSyncMsgEx(app->centre.load(), s, q, &reply, 10);
    app->askedMs = zu::test::MonotonicMs() - start;
    IDozMsgFactory* f = Vmc_GetIDozMsgFactory(app->centre.load());
    if (reply != nullptr) f->DestoryMsg(&reply);
    f->DestoryMsg(&q);
  }
};

using McClosedNumberTest = CentreTest<App>;

// The second peer: connects, waits to be released, then sends "Ping" and reads until its
// answer comes. Exit code: the frames it received before that answer (200: no answer).
int SecondPeer(zu::test::ForkedPeer& self, int port) {
  knettest::RawPeer peer;
  if (!peer.Open(port)) return 201;
  self.Ready();
  self.Held();
  if (!peer.Send(knettest::Frame(Text("ping-1", "Ping", "request")))) return 202;
  int others = 0;
  std::string body;
  while (peer.RecvFrame(body, 30000)) {
    if (CommandOf(body) == "Ping") return std::min(others, 199);
    ++others;
  }
  return 200;
}

TEST_F(McClosedNumberTest, WhatIsSentToAClosedPeerBeforeItsCloseEventReachesNoNewPeer) {
  // The first peer leaves requests behind that the application answers slowly; the answers
  // make the transport see that it has gone, and a second peer connects meanwhile.
  const int kEchoes = 40;
  const struct {
    const char* name;
    bool askOnClose;  // the first peer's close event sends it a synchronous request
  } cases[] = {{"answers to its queued requests", false},
               {"and a synchronous request from its close event", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_app.Reset();
    m_app.busyHeld = true;
    std::string frames = knettest::Frame(Text("busy-1", "Busy", "request"));
    for (int i = 0; i < kEchoes; ++i)
      frames += knettest::Frame(Text("echo-" + std::to_string(i), "Echo", "request"));
    zu::test::ForkedPeer first([&] {
      knettest::RawPeer peer;
      if (!peer.Open(m_port)) return 2;
      return peer.Send(frames) ? 0 : 5;  // and leaves
    });
    EXPECT_EQ(0, first.Join(10000));
    ASSERT_TRUE(WaitFor([&] { return m_app.busy.load(); }, 10000));
    const unsigned gone = m_app.busySock.load();
    if (c.askOnClose) m_app.askOnClose = gone;
    m_app.busyHeld = false;
    // Its end has been seen once a send to it fails.
    IDozMsg* probe = m_app.Make("probe-1", MSG_CATEGORY_NOTICE, "Probe");
    ASSERT_NE(nullptr, probe);
    EXPECT_TRUE(WaitFor([&] { return Vmc_SendMsg(m_centre, gone, probe) != VMC_OK; }, 10000));
    Vmc_GetIDozMsgFactory(m_centre)->DestoryMsg(&probe);
    const size_t answeredBefore = m_app.Locked([&] { return m_app.echoSends.size(); });

    zu::test::ForkedPeer second([&] { return SecondPeer(second, m_port); });
    ASSERT_TRUE(second.WaitReady(10000));
    ASSERT_TRUE(WaitFor([&] {
      return m_app.Locked([&] { return m_app.accepted.size() == 2 && m_app.closed.size() == 1; });
    }, 30000)) << m_app.Locked([&] {
      std::string t;
      for (unsigned s : m_app.accepted) t += "+" + std::to_string(s);
      for (unsigned s : m_app.closed) t += "-" + std::to_string(s);
      return t;
    });
    const std::vector<unsigned> closed = m_app.Locked([&] { return m_app.closed; });
    second.Release();
    EXPECT_EQ(0, second.Join(30000)) << "frames meant for the first peer reached the second";
    EXPECT_EQ(std::vector<unsigned>{gone}, closed);
    EXPECT_EQ(kEchoes, m_app.echoesAtClose.load()) << "the close event overtook messages";
    EXPECT_LT(answeredBefore, static_cast<size_t>(kEchoes)) << "the peer's end came too late to show anything";
    m_app.Locked([&] {
      EXPECT_NE(gone, m_app.accepted[1]) << "the second peer took the number before the close event";
    });
    if (c.askOnClose) {
      EXPECT_EQ(VMC_ERR_TIMEOUT, m_app.asked.load());
      EXPECT_LT(m_app.askedMs.load(), 3000) << "ms the close event waited";
    }
    // The second peer's close event belongs to this case, not to the next one.
    EXPECT_TRUE(WaitFor([&] { return m_app.Locked([&] { return m_app.closed.size() == 2; }); }, 30000));
  }
}

}  // namespace
