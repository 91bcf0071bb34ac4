// Synchronous requests of the message centre to peers that keep it busy: the answer a sender
// waits for is read and handed over whatever the connection's receive budget holds, and a
// connection's end wakes its senders at once, whichever thread is busy. Each peer runs in a
// process of its own and speaks the frames by hand.
#include <gtest/gtest.h>
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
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

const int kSyncSeconds = 20;  // the senders' time-out: far above any answer that comes
// What a connection may have queued while a sender waits on it: the transport's budget, the
// overdraft beyond it, and one more message of the flood below.
const unsigned long long kMiB = 1 << 20;
const unsigned long long kMostWhileWaited = (8 + 64 + 1) * kMiB;

// The application. "Ask" makes the callback ask the same peer a synchronous "Question";
// "Busy" holds the delivery thread until released; "Flood" messages are recorded in order.
struct App {
  std::atomic<HVMC> centre{nullptr};
  std::atomic<int> askSeconds{kSyncSeconds};
  std::atomic<long> answer{-1};
  std::atomic<int64_t> tookMs{-1};
  std::atomic<bool> busyHeld{false};
  std::atomic<bool> busy{false};
  std::mutex lock;
  std::vector<long> flood;
  std::vector<unsigned> accepted;

  size_t Flooded() {
    std::lock_guard<std::mutex> g(lock);
    return flood.size();
  }
  // Asks peer s a "Question" and records the outcome.
  void Ask(unsigned s) {
    HVMC c = centre.load();
    IDozMsgFactory* f = Vmc_GetIDozMsgFactory(c);
    IDozMsg* q = nullptr;
    char text[] = "?";
    f->CreateFromContent(&q, 16, "question-1", MSG_CATEGORY_REQUEST, "Question", nullptr, text,
                         nullptr, nullptr, NETDATA_TYPE_CONFIG);
    if (q == nullptr) return;
    IDozMsg* reply = nullptr;
    const int64_t start = zu::test::MonotonicMs();
    const long r = Vmc_SendSyncMsgEx(c, s, q, &reply, askSeconds.load());
    tookMs = zu::test::MonotonicMs() - start;
    if (reply != nullptr) f->DestoryMsg(&reply);
    f->DestoryMsg(&q);
    answer = r;
  }
  // Answers peer s's request with a status reply carrying the request's id.
  void Reply(unsigned s, IDozMsg* request) {
    HVMC c = centre.load();
    IDozMsgFactory* f = Vmc_GetIDozMsgFactory(c);
    IDozMsg* r = nullptr;
    char text[] = "ok";
    f->CreateFromContent(&r, 16, request->GetMsgId(), MSG_CATEGORY_STATUSFEEDBACK,
                         request->GetCommand(), nullptr, text, nullptr, nullptr,
                         NETDATA_TYPE_CONFIG);
    if (r == nullptr) return;
    Vmc_SendMsg(c, s, r);
    f->DestoryMsg(&r);
  }
  static void OnMessage(const char*, unsigned s, IDozMsg* msg, void* user) {
    App* app = static_cast<App*>(user);
    const std::string command = msg->GetCommand();
    if (command == "Ask") {
      app->Ask(s);
    } else if (command == "Flood") {
      std::lock_guard<std::mutex> g(app->lock);
      app->flood.push_back(atol(msg->GetMsgId()));
    } else if (command == "Hello") {
      app->Reply(s, msg);
    } else if (command == "Busy") {
      app->busy = true;
      WaitFor([app] { return !app->busyHeld.load(); }, kSyncSeconds * 1000 + 5000);
      app->busy = false;
    }
  }
  static void OnEvent(const char*, unsigned s, unsigned long ev, void* user) {
    App* app = static_cast<App*>(user);
    std::lock_guard<std::mutex> g(app->lock);
    if (ev == 1) app->accepted.push_back(s);
  }
};

using McSyncWaitTest = CentreTest<App>;

// The peer's side of a question: reads frames until the centre's "Question" comes, then
// answers it (reply) or closes the connection (no reply). 0 done.
int AnswerQuestion(knettest::RawPeer& peer, const std::string* reply) {
  std::string body;
  while (peer.RecvFrame(body, 30000)) {
    if (CommandOf(body) != "Question") continue;
    if (reply == nullptr) {
      peer.Close();
      return 0;
    }
    return peer.Send(*reply) ? 0 : 3;
  }
  return 4;
}

TEST_F(McSyncWaitTest, ACallbackAskingItsBusyPeerGetsTheReplyWhateverThePeerHasQueued) {
  // The peer sends "Ask" and, behind it, more than its connection's budget; then it answers
  // the question at once. The callback's request is answered, and nothing queued is lost.
  const struct {
    const char* name;
    size_t askPad;  // the message the callback handles
    int floods;     // queued behind it
    size_t floodPad;
  } cases[] = {
      {"more messages than the budget behind it", 0, 1300, 100},
      {"one message larger than the budget behind it", 0, 1, 9 << 20},
      {"its own message larger than the budget", 9 << 20, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_app.answer = -1;
    {
      std::lock_guard<std::mutex> g(m_app.lock);
      m_app.flood.clear();
    }
    // Written before the fork.
    std::string frames = knettest::Frame(Text("ask-1", "Ask", "request", c.askPad));
    for (int i = 0; i < c.floods; ++i)
      frames += knettest::Frame(Text(std::to_string(i), "Flood", "request", c.floodPad));
    const std::string reply = knettest::Frame(Text("question-1", "Question", "datafeedback"));
    zu::test::ForkedPeer busy([&] {
      knettest::RawPeer peer;
      if (!peer.Open(m_port)) return 2;
      if (!peer.Send(frames)) return 5;
      const int r = AnswerQuestion(peer, &reply);
      // Stays connected: its close would wake the sender too.
      busy.Ready();
      busy.Held();
      return r;
    });
    ASSERT_TRUE(WaitFor([&] { return m_app.answer.load() != -1; }, (kSyncSeconds + 10) * 1000));
    EXPECT_EQ(0, m_app.answer.load()) << "the reply was not read in " << m_app.tookMs.load() << " ms";
    EXPECT_TRUE(WaitFor([&] { return m_app.Flooded() == static_cast<size_t>(c.floods); }, 30000))
        << m_app.Flooded() << " of " << c.floods;
    {
      std::lock_guard<std::mutex> g(m_app.lock);
      for (int i = 0; i < c.floods && i < static_cast<int>(m_app.flood.size()); ++i)
        ASSERT_EQ(i, m_app.flood[i]) << "lost or out of order";
    }
    ASSERT_TRUE(busy.WaitReady(10000));
    busy.Release();
    EXPECT_EQ(0, busy.Join(10000));
  }
}

// count frames of about a MiB, "Flood" requests numbered from 0, behind lead's frames.
std::string FloodFrames(const std::string& lead, int count) {
  const std::string flood = knettest::Frame(Text("", "Flood", "request", kMiB - 400));
  std::string frames = lead;
  frames.reserve(frames.size() + count * flood.size());
  for (int i = 0; i < count; ++i) {
    const std::string id = std::to_string(i);
    frames += flood;
    memcpy(&frames[frames.size() - flood.size() + 16], id.data(), id.size());
  }
  return frames;
}

// Sends bytes on every socket of fds at the same time (one thread: a forked child of a
// threaded test starts none). False when a socket fails.
bool SendAtOnce(const std::vector<int>& fds, const std::string& bytes) {
  std::vector<size_t> done(fds.size(), 0);
  for (;;) {
    std::vector<pollfd> wait;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (done[i] < bytes.size()) wait.push_back(pollfd{fds[i], POLLOUT, 0});
    }
    if (wait.empty()) return true;
    if (poll(wait.data(), wait.size(), 30000) <= 0) return false;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (done[i] == bytes.size()) continue;
      const ssize_t r = send(fds[i], bytes.data() + done[i], bytes.size() - done[i],
                             MSG_NOSIGNAL | MSG_DONTWAIT);
      if (r > 0) done[i] += static_cast<size_t>(r);
      else if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    }
  }
}

// A peer's body: sends frames, then keeps its connection until released.
int SendAndHold(zu::test::ForkedPeer& self, int port, const std::string& frames) {
  knettest::RawPeer peer;
  if (!peer.Open(port)) return 2;
  if (!peer.Send(frames)) return 5;
  self.Ready();
  self.Held();
  return 0;
}

TEST_F(McSyncWaitTest, APeerThatFloodsInsteadOfAnsweringIsHeldBackPastItsOverdraft) {
  // The peer sends "Ask" and then 80 MiB instead of the answer: while the callback waits, the
  // centre reads beyond the budget up to the overdraft and no further; nothing is lost.
  const int kFloods = 80;
  // The senders wait long enough for the flood to be read past the budget also on a host
  // busy with other tests (3 s were too few among eight on two cores).
  m_app.askSeconds = zu::test::UnderEmulation() || zu::test::UnderSanitizer() ? 10 : 8;
  const std::string frames = FloodFrames(knettest::Frame(Text("ask-1", "Ask", "request")), kFloods);
  zu::test::ForkedPeer flooder([&] { return SendAndHold(flooder, m_port, frames); });
  CDozMCManager* mc = static_cast<CDozMCManager*>(m_centre);
  unsigned long long most = 0;
  ASSERT_TRUE(WaitFor([&] {
    size_t records = 0;
    unsigned long long bytes = 0;
    mc->Queued(records, bytes);
    most = std::max(most, bytes);
    return m_app.answer.load() != -1;
  }, 30000));
  EXPECT_EQ(200, m_app.answer.load()) << "nobody answered";
  EXPECT_GT(most, 16 * kMiB) << "the connection was not read beyond its budget while waited on";
  EXPECT_LE(most, kMostWhileWaited) << "the connection was read beyond its overdraft";
  EXPECT_TRUE(WaitFor([&] { return m_app.Flooded() == static_cast<size_t>(kFloods); }, 30000))
      << m_app.Flooded() << " of " << kFloods;
  {
    std::lock_guard<std::mutex> g(m_app.lock);
    for (int i = 0; i < kFloods && i < static_cast<int>(m_app.flood.size()); ++i)
      ASSERT_EQ(i, m_app.flood[i]) << "lost or out of order";
  }
  ASSERT_TRUE(flooder.WaitReady(10000));
  flooder.Release();
  EXPECT_EQ(0, flooder.Join(10000));
}

TEST_F(McSyncWaitTest, SendersWaitingOnManyFloodingPeersShareOneOverdraft) {
  // Two connections flood while the delivery thread is busy and an application thread waits
  // on each: both are read beyond the budget, but together no further than one overdraft.
  const int kFloods = 56;
  // The senders wait long enough for the flood to be read past the budget also on a host
  // busy with other tests (3 s were too few among eight on two cores).
  m_app.askSeconds = zu::test::UnderEmulation() || zu::test::UnderSanitizer() ? 10 : 8;
  m_app.busyHeld = true;
  const std::string busy = knettest::Frame(Text("busy-1", "Busy", "request"));
  const std::string floods = FloodFrames("", kFloods);
  int go[2];
  ASSERT_EQ(0, pipe(go));
  zu::test::ForkedPeer peer([&] {
    knettest::RawPeer a, b;
    if (!a.Open(m_port) || !b.Open(m_port)) return 2;
    peer.Ready();
    char c;
    if (read(go[0], &c, 1) != 1) return 3;
    if (!a.Send(busy)) return 4;
    if (!SendAtOnce({a.Fd(), b.Fd()}, floods)) return 5;
    peer.Held();
    return 0;
  });
  ASSERT_TRUE(peer.WaitReady(10000));
  std::vector<unsigned> sockets;
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(m_app.lock);
    sockets = m_app.accepted;
    return sockets.size() == 2;
  }, 10000));
  ASSERT_EQ(1, write(go[1], "g", 1));
  ASSERT_TRUE(WaitFor([&] { return m_app.busy.load(); }, 10000));
  std::vector<std::thread> askers;
  for (unsigned s : sockets) askers.emplace_back([this, s] { m_app.Ask(s); });
  CDozMCManager* mc = static_cast<CDozMCManager*>(m_centre);
  unsigned long long most = 0;
  const int64_t until = zu::test::MonotonicMs() + m_app.askSeconds.load() * 1000 - 500;
  while (zu::test::MonotonicMs() < until) {
    size_t records = 0;
    unsigned long long bytes = 0;
    mc->Queued(records, bytes);
    most = std::max(most, bytes);
    usleep(10 * 1000);
  }
  for (std::thread& t : askers) t.join();
  EXPECT_GT(most, 32 * kMiB) << "the connections were not read beyond their budgets";
  EXPECT_LE(most, (2 * 8 + 64 + 2) * kMiB) << "each connection took an overdraft of its own";
  m_app.busyHeld = false;
  EXPECT_TRUE(WaitFor([&] { return m_app.Flooded() == 2u * kFloods; }, 30000))
      << m_app.Flooded() << " of " << 2 * kFloods;
  peer.Release();
  EXPECT_EQ(0, peer.Join(10000)) << "the floods were not all sent";
  close(go[0]);
  close(go[1]);
}

TEST_F(McSyncWaitTest, AConnectionsEndWakesItsWaitingSenderAtOnceWhicheverThreadIsBusy) {
  const struct {
    const char* name;
    bool fromCallback;  // else an application thread asks while the callback is busy elsewhere
  } cases[] = {{"the callback asks the peer it handles", true},
               {"a thread asks while the callback is busy with another peer", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_app.answer = -1;
    {
      std::lock_guard<std::mutex> g(m_app.lock);
      m_app.accepted.clear();
    }
    const std::string ask = knettest::Frame(Text("ask-1", "Ask", "request"));
    const std::string busyFrame = knettest::Frame(Text("busy-1", "Busy", "request"));
    // The peer that is asked closes its connection when the question comes.
    zu::test::ForkedPeer leaver([&] {
      knettest::RawPeer peer;
      if (!peer.Open(m_port)) return 2;
      if (c.fromCallback && !peer.Send(ask)) return 5;
      leaver.Ready();
      return AnswerQuestion(peer, nullptr);
    });
    ASSERT_TRUE(leaver.WaitReady(10000));
    std::thread asker;
    knettest::RawPeer other;
    if (!c.fromCallback) {
      ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> g(m_app.lock);
        return m_app.accepted.size() == 1;
      }, 10000));
      unsigned sock = 0;
      {
        std::lock_guard<std::mutex> g(m_app.lock);
        sock = m_app.accepted[0];
      }
      // Another peer keeps the delivery thread in a callback meanwhile.
      m_app.busyHeld = true;
      ASSERT_TRUE(other.Open(m_port));
      ASSERT_TRUE(other.Send(busyFrame));
      ASSERT_TRUE(WaitFor([&] { return m_app.busy.load(); }, 10000));
      asker = std::thread([&, sock] { m_app.Ask(sock); });
    }
    ASSERT_TRUE(WaitFor([&] { return m_app.answer.load() != -1; }, (kSyncSeconds + 10) * 1000));
    EXPECT_EQ(200, m_app.answer.load());
    EXPECT_LT(m_app.tookMs.load(), 3000) << "ms the sender waited for a peer that had left";
    m_app.busyHeld = false;
    if (asker.joinable()) asker.join();
    EXPECT_EQ(0, leaver.Join(10000));
  }
}

TEST_F(McSyncWaitTest, AnAnswerSentJustBeforeThePeerClosesReachesItsSender) {
  // A device that answers and hangs up at once ("restarting"): the answer was read before the
  // close and is handed to the sender, whichever thread asks.
  const int kRounds = 8;
  const std::string ask = knettest::Frame(Text("ask-1", "Ask", "request"));
  const std::string reply = knettest::Frame(Text("question-1", "Question", "datafeedback"));
  for (bool fromCallback : {true, false}) {
    SCOPED_TRACE(fromCallback ? "the callback asks" : "an application thread asks");
    int answered = 0;
    for (int round = 0; round < kRounds; ++round) {
      m_app.answer = -1;
      {
        std::lock_guard<std::mutex> g(m_app.lock);
        m_app.accepted.clear();
      }
      zu::test::ForkedPeer device([&] {
        knettest::RawPeer peer;
        if (!peer.Open(m_port)) return 2;
        if (fromCallback && !peer.Send(ask)) return 5;
        return AnswerQuestion(peer, &reply);  // and closes
      });
      std::thread asker;
      if (!fromCallback) {
        unsigned sock = 0;
        ASSERT_TRUE(WaitFor([&] {
          std::lock_guard<std::mutex> g(m_app.lock);
          if (m_app.accepted.empty()) return false;
          sock = m_app.accepted[0];
          return true;
        }, 10000));
        asker = std::thread([this, sock] { m_app.Ask(sock); });
      }
      ASSERT_TRUE(WaitFor([&] { return m_app.answer.load() != -1; }, (kSyncSeconds + 10) * 1000));
      if (asker.joinable()) asker.join();
      if (m_app.answer.load() == 0) ++answered;
      EXPECT_EQ(0, device.Join(10000));
    }
    EXPECT_EQ(kRounds, answered) << "answers thrown away with the close";
  }
}

TEST_F(McSyncWaitTest, AReplyWeSentDoesNotTakeTheAnswerToOurOwnRequestWithTheSameId) {
  // Ids are unique only within a process: a peer on the same host may ask with an id that
  // this centre makes later for a request of its own. The reply to the peer's request carries
  // the peer's id; the answer to the centre's own request with that id still reaches its
  // sender, not the message callback.
  const std::string hello = knettest::Frame(Text("question-1", "Hello", "request"));
  const std::string ask = knettest::Frame(Text("ask-1", "Ask", "request"));
  const std::string reply = knettest::Frame(Text("question-1", "Question", "datafeedback"));
  zu::test::ForkedPeer device([&] {
    knettest::RawPeer peer;
    if (!peer.Open(m_port) || !peer.Send(hello)) return 2;
    std::string body;
    do {
      if (!peer.RecvFrame(body, 30000)) return 6;
    } while (CommandOf(body) != "Hello");
    if (!peer.Send(ask)) return 5;
    const int r = AnswerQuestion(peer, &reply);
    if (r != 0) return r;
    peer.RecvFrame(body, (kSyncSeconds + 10) * 1000);  // until the centre lets go
    return 0;
  });
  ASSERT_TRUE(WaitFor([&] { return m_app.answer.load() != -1; }, (kSyncSeconds + 10) * 1000));
  EXPECT_EQ(VMC_OK, m_app.answer.load()) << "the answer went to the message callback";
  Vmc_Destroy(m_centre);
  m_centre = nullptr;
  EXPECT_EQ(0, device.Join(10000));
}

}  // namespace
