// The message centre against hostile peers: each hostile peer runs in a process of its own
// (forked) and speaks the frames by hand over loopback, next to a well-behaved peer whose
// messages must still get through.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KNetTestUtil.h"
#include "DozMCManager.h"
#include "RenduTestUtil.h"
#include "ZuForkPeer.h"
#include "ZuTestSupport.h"
#include "raz/DozMC.h"

using namespace rendu_test;
using zu::test::WaitFor;
using Hostile = zu::test::ForkedPeer;

namespace {

const int32_t kMiB = 1024 * 1024;

// A version-16 text notice of exactly `size` bytes.
std::string TextNotice(const std::string& id, const std::string& command, size_t size) {
  std::string head = Prefix(16, 0) + Dispatch(id, command, "notice");
  return head + std::string(size - head.size() - 1, 't') + std::string(1, '\0');
}

// The result word of an acknowledgement of `id`, or -1000 when none came in time.
int32_t AckResult(knettest::RawPeer& peer, const std::string& id, int timeoutMs = 5000) {
  std::string body;
  while (peer.RecvFrame(body, timeoutMs)) {
    if (body.size() < 268 || std::string(body.c_str() + 8, strnlen(body.c_str() + 8, 64)) != id)
      continue;
    int32_t result = 0;
    memcpy(&result, body.data() + 264, 4);
    return result;
  }
  return -1000;
}

// What the centre's callbacks saw.
struct Seen {
  std::atomic<HVMC> self{nullptr};  // answers "Probe" requests
  std::mutex lock;
  std::vector<std::string> commands;
  std::vector<std::pair<unsigned, unsigned long>> events;  // socket, event
  size_t Count(const std::string& command) {
    std::lock_guard<std::mutex> g(lock);
    size_t n = 0;
    for (const std::string& c : commands) n += c == command;
    return n;
  }
  size_t Events(unsigned long ev) {
    std::lock_guard<std::mutex> g(lock);
    size_t n = 0;
    for (auto& e : events) n += e.second == ev;
    return n;
  }
};

void OnMessage(const char*, unsigned s, IDozMsg* msg, void* user) {
  Seen* seen = static_cast<Seen*>(user);
  {
    std::lock_guard<std::mutex> g(seen->lock);
    seen->commands.push_back(msg->GetCommand());
  }
  if (seen->self == nullptr || strcmp(msg->GetCommand(), "Probe") != 0) return;
  IDozMsgFactory* f = Vmc_GetIDozMsgFactory(seen->self);
  IDozMsg* reply = nullptr;
  char text[] = "here";
  f->CreateFromContent(&reply, 16, msg->GetMsgId(), MSG_CATEGORY_DATAFEEDBACK, "Probe", nullptr,
                       text, nullptr, nullptr, NETDATA_TYPE_CONFIG);
  if (reply != nullptr) Vmc_SendMsg(seen->self, s, reply);
  f->DestoryMsg(&reply);
}

void OnEvent(const char*, unsigned s, unsigned long ev, void* user) {
  Seen* seen = static_cast<Seen*>(user);
  std::lock_guard<std::mutex> g(seen->lock);
  seen->events.emplace_back(s, ev);
}

class McHostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int attempt = 0; attempt < 3 && m_centre == nullptr; ++attempt) {
      m_port = zu::test::FreePort();
      m_centre = Vmc_Create(OnMessage, OnEvent, nullptr, m_port, &m_seen);
    }
    ASSERT_NE(nullptr, m_centre);
    m_seen.self = m_centre;
  }
  void TearDown() override { Vmc_Destroy(m_centre); }

  // Sends a whole frame as acknowledged pieces of `pieceSize` bytes, from `first` on; false
  // at the first piece that is not acknowledged as kept.
  bool SendPieces(knettest::RawPeer& peer, const std::string& id, const std::string& frame,
                  size_t pieceSize, int32_t first = 0, int32_t last = -1) {
    const int32_t n = static_cast<int32_t>((frame.size() + pieceSize - 1) / pieceSize);
    if (last < 0 || last >= n) last = n - 1;
    for (int32_t i = first; i <= last; ++i) {
      const std::string bytes = frame.substr(static_cast<size_t>(i) * pieceSize, pieceSize);
      if (!peer.Send(knettest::Frame(Piece(id, i, static_cast<int32_t>(frame.size()), bytes))))
        return false;
      if (AckResult(peer, id) != 1) return false;
    }
    return true;
  }

  int m_port = 0;
  HVMC m_centre = nullptr;
  Seen m_seen;
};

TEST_F(McHostileTest, FirstPiecesFromOnePeerNeverEvictAnotherPeersMessage) {
  knettest::RawPeer good;
  ASSERT_TRUE(good.Open(m_port));
  const std::string frame = TextNotice("msg-good", "Big", 5 * kMiB);
  const size_t kPiece = 64 * 1024;
  ASSERT_TRUE(SendPieces(good, "pkg-good", frame, kPiece, 0, 0));
  // Meanwhile another peer opens 300 reassemblies of its own.
  Hostile flood([&] {
    knettest::RawPeer peer;
    if (!peer.Open(m_port)) return 2;
    for (int i = 0; i < 300; ++i) {
      const std::string id = "flood-" + std::to_string(i);
      if (!peer.Send(knettest::Frame(Piece(id, 0, 1000, std::string(10, 'f'))))) return 3;
      if (AckResult(peer, id) == -1000) return 4;
    }
    return 0;
  });
  ASSERT_EQ(0, flood.Join(60000));
  ASSERT_TRUE(SendPieces(good, "pkg-good", frame, kPiece, 1));
  EXPECT_TRUE(WaitFor([&] { return m_seen.Count("Big") == 1; }, 10000))
      << "the well-behaved peer's message was lost";
}

// A version-16 text request "Probe" with a text of `size` bytes.
std::string ProbeRequest(const std::string& id, size_t size) {
  return Prefix(16, 0) + Dispatch(id, "Probe", "request") + std::string(size, 'p') +
         std::string(1, '\0');
}

// Sends a frame as two acknowledged pieces under a package id, with `between` run after the
// first; then waits for the reply to the request. 0 when the reply came under `requestId`,
// else a code that tells what went wrong.
int ProbeInPieces(int port, const std::string& packageId, const std::string& requestId,
                  const std::function<void()>& between) {
  knettest::RawPeer peer;
  if (!peer.Open(port)) return 2;
  const std::string frame = ProbeRequest(requestId, 600);
  const int32_t whole = static_cast<int32_t>(frame.size());
  if (!peer.Send(knettest::Frame(Piece(packageId, 0, whole, frame.substr(0, 400))))) return 3;
  if (AckResult(peer, packageId) != 1) return 4;
  between();
  if (!peer.Send(knettest::Frame(Piece(packageId, 1, whole, frame.substr(400))))) return 5;
  if (AckResult(peer, packageId) != 1) return 6;
  std::string body;
  while (peer.RecvFrame(body, 5000)) {
    if (body.size() < 72) continue;
    const std::string id(body.c_str() + 8, strnlen(body.c_str() + 8, 64));
    return id == requestId ? 0 : 7;  // 7: another peer's reply
  }
  return 8;  // no reply
}

TEST_F(McHostileTest, TwoPeersUsingOnePackageIdEachGetTheirOwnReply) {
  // A sends its first piece and waits; B sends a whole message under the same package id;
  // then A sends its last piece.
  Hostile a([&] {
    return ProbeInPieces(m_port, "pkg-same", "req-A", [&] {
      a.Ready();
      a.Held();
    });
  });
  ASSERT_TRUE(a.WaitReady(10000));
  Hostile b([&] { return ProbeInPieces(m_port, "pkg-same", "req-B", [] {}); });
  EXPECT_EQ(0, b.Join(15000)) << "B: 4/6 a piece was refused, 7 another peer's reply, 8 none";
  a.Release();
  EXPECT_EQ(0, a.Join(15000)) << "A: 4/6 a piece was refused, 7 another peer's reply, 8 none";
  EXPECT_EQ(2u, m_seen.Count("Probe"));
}

// A version-16 text reply to `id` carrying `text`.
std::string TextReply(const std::string& id, const std::string& text) {
  return Prefix(16, 0) + Dispatch(id, "Ask", "datafeedback") + text + std::string(1, '\0');
}

TEST_F(McHostileTest, AReplyFromAnotherConnectionNeverAnswersASynchronousRequest) {
  // A is asked and answers late; B sends a reply under the same id first.
  Hostile a([&] {
    knettest::RawPeer peer;
    if (!peer.Open(m_port)) return 2;
    std::string body;
    if (!peer.RecvFrame(body, 10000)) return 3;
    a.Ready();
    a.Held();
    // Stays until the centre has handled its reply (its close would wake the waiter).
    if (!peer.Send(knettest::Frame(TextReply("sync-1", "from A")) +
                   knettest::Frame(ProbeRequest("probe-A", 10))))
      return 4;
    return peer.RecvFrame(body, 10000) ? 0 : 5;
  });
  ASSERT_TRUE(WaitFor([&] { return m_seen.Events(1) == 1; }, 5000));
  unsigned sockA = 0;
  {
    std::lock_guard<std::mutex> g(m_seen.lock);
    sockA = m_seen.events[0].first;
  }
  IDozMsgFactory* f = Vmc_GetIDozMsgFactory(m_centre);
  IDozMsg* ask = nullptr;
  char text[] = "?";
  f->CreateFromContent(&ask, 16, "sync-1", MSG_CATEGORY_REQUEST, "Ask", nullptr, text, nullptr,
                       nullptr, NETDATA_TYPE_CONFIG);
  ASSERT_NE(nullptr, ask);
  long answer = -1;
  IDozMsg* reply = nullptr;
  std::thread asker([&] { answer = Vmc_SendSyncMsgEx(m_centre, sockA, ask, &reply, 10); });
  ASSERT_TRUE(a.WaitReady(10000));
  Hostile b([&] {
    knettest::RawPeer peer;
    if (!peer.Open(m_port)) return 2;
    // A probe after it: once the probe is answered, the centre has handled the reply.
    if (!peer.Send(knettest::Frame(TextReply("sync-1", "from B")) +
                   knettest::Frame(ProbeRequest("probe-B", 10))))
      return 3;
    std::string body;
    return peer.RecvFrame(body, 10000) ? 0 : 4;
  });
  EXPECT_EQ(0, b.Join(10000));
  a.Release();
  asker.join();
  EXPECT_EQ(0, a.Join(10000));
  EXPECT_EQ(0, answer);
  ASSERT_NE(nullptr, reply);
  ASSERT_GT(reply->GetBufLen(), 264);
  EXPECT_STREQ("from A", reply->GetBuf() + 264) << "the waiter took another connection's reply";
  f->DestoryMsg(&reply);
  f->DestoryMsg(&ask);
}

// Opens `count` reassemblies of 1 MiB each with 1 KiB first pieces on one connection; the
// number acknowledged as kept.
int OpenMiBs(knettest::RawPeer& peer, const std::string& prefix, int count) {
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    const std::string id = prefix + std::to_string(i);
    if (!peer.Send(knettest::Frame(Piece(id, 0, kMiB, std::string(1024, 'h'))))) break;
    kept += AckResult(peer, id) == 1;
  }
  return kept;
}

TEST_F(McHostileTest, APeerThatLeavesTakesItsReassembliesWithIt) {
  {
    // Two connections, each within its own budget, fill the centre's total and go.
    Hostile leaver([&] {
      knettest::RawPeer a, b;
      if (!a.Open(m_port) || !b.Open(m_port)) return 2;
      return OpenMiBs(a, "left-a-", 31) == 31 && OpenMiBs(b, "left-b-", 31) == 31 ? 0 : 3;
    });
    ASSERT_EQ(0, leaver.Join(60000));
  }
  ASSERT_TRUE(WaitFor([&] { return m_seen.Events(0) == 2; }, 5000));
  knettest::RawPeer good;
  ASSERT_TRUE(good.Open(m_port));
  ASSERT_TRUE(SendPieces(good, "pkg-good", TextNotice("msg-good", "Big", 5 * kMiB), 64 * 1024))
      << "a piece of the well-behaved peer was refused";
  EXPECT_TRUE(WaitFor([&] { return m_seen.Count("Big") == 1; }, 10000));
}

TEST_F(McHostileTest, APeerThatStaysHoldsNoMoreThanItsOwnBudget) {
  Hostile stayer([&] {
    knettest::RawPeer peer;
    if (!peer.Open(m_port)) return 2;
    OpenMiBs(peer, "stay-", 70);
    // Nothing of this peer's is refused while it replaces its own oldest entries.
    return 0;
  });
  ASSERT_EQ(0, stayer.Join(60000));
  knettest::RawPeer good;
  ASSERT_TRUE(good.Open(m_port));
  ASSERT_TRUE(SendPieces(good, "pkg-good", TextNotice("msg-good", "Big", 5 * kMiB), 64 * 1024));
  EXPECT_TRUE(WaitFor([&] { return m_seen.Count("Big") == 1; }, 10000));
}

TEST_F(McHostileTest, PiecesThatCannotBeKeptAreRefusedAndTheSenderLearnsAtOnce) {
  // Two connections of one peer, each within its own budget, fill the centre's total.
  Hostile filler([&] {
    knettest::RawPeer a, b;
    if (!a.Open(m_port) || !b.Open(m_port)) return 2;
    if (OpenMiBs(a, "fill-a-", 31) != 31 || OpenMiBs(b, "fill-b-", 31) != 31) return 3;
    filler.Ready();
    filler.Held();
    return 0;
  });
  ASSERT_TRUE(filler.WaitReady(60000));
  const std::string frame = TextNotice("msg-good", "Big", 5 * kMiB);

  knettest::RawPeer raw;
  ASSERT_TRUE(raw.Open(m_port));
  ASSERT_TRUE(raw.Send(knettest::Frame(Piece("pkg-raw", 0, static_cast<int32_t>(frame.size()),
                                             frame.substr(0, 64 * 1024)))));
  EXPECT_EQ(0, AckResult(raw, "pkg-raw")) << "a first piece that was not kept";
  ASSERT_TRUE(raw.Send(knettest::Frame(Piece("pkg-raw", 1, static_cast<int32_t>(frame.size()),
                                             frame.substr(64 * 1024, 64 * 1024)))));
  EXPECT_EQ(0, AckResult(raw, "pkg-raw")) << "a piece whose first piece was not kept";

  // A centre sending synchronously in special-net mode gets its answer at once, and the rest
  // of its pieces stay at home.
  HVMC sender = Vmc_Create(nullptr, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(nullptr, sender);
  unsigned sock = 0;
  ASSERT_EQ(0, Vmc_Connect(sender, "127.0.0.1", static_cast<unsigned short>(m_port), sock));
  Vmc_SetNetConfig(sender, 30, 64 * 1024, 1);
  IDozMsgFactory* f = Vmc_GetIDozMsgFactory(sender);
  IDozMsg* big = nullptr;
  std::string text(5 * kMiB, 'b');
  f->CreateFromContent(&big, 16, "sync-big", MSG_CATEGORY_REQUEST, "Big", nullptr, &text[0],
                       nullptr, nullptr, NETDATA_TYPE_CONFIG);
  ASSERT_NE(nullptr, big);
  IDozMsg* reply = nullptr;
  const int64_t start = zu::test::MonotonicMs();
  EXPECT_EQ(200, Vmc_SendSyncMsgEx(sender, sock, big, &reply, 30));
  EXPECT_LT(zu::test::MonotonicMs() - start, 5000) << "the sender waited out its time-out";
  EXPECT_TRUE(WaitFor(
      [&] { return static_cast<CDozMCManager*>(sender)->PendingPieces() == 0; }, 5000));
  f->DestoryMsg(&big);
  Vmc_Destroy(sender);

  // Once the filling peer leaves, large messages are kept again.
  filler.Release();
  ASSERT_EQ(0, filler.Join(10000));
  ASSERT_TRUE(WaitFor([&] { return m_seen.Events(0) >= 2; }, 5000));
  ASSERT_TRUE(SendPieces(raw, "pkg-again", frame, 64 * 1024));
  EXPECT_TRUE(WaitFor([&] { return m_seen.Count("Big") == 1; }, 10000));
}

TEST_F(McHostileTest, ConnectionsClosedByTheSameAddressRuleAreReportedClosed) {
  // A hundred connections from one address: the transport ends them all.
  Hostile crowd([&] {
    std::vector<knettest::RawPeer> peers(100);
    for (knettest::RawPeer& p : peers) p.Open(m_port);
    crowd.Ready();
    crowd.Held();
    return 0;
  });
  ASSERT_TRUE(crowd.WaitReady(30000));
  EXPECT_TRUE(WaitFor([&] { return m_seen.Events(1) >= 99; }, 10000)) << m_seen.Events(1);
  EXPECT_TRUE(WaitFor([&] { return m_seen.Events(0) == m_seen.Events(1); }, 10000))
      << m_seen.Events(0) << " closed of " << m_seen.Events(1) << " accepted";
  crowd.Release();
  EXPECT_EQ(0, crowd.Join(10000));
  std::lock_guard<std::mutex> g(m_seen.lock);
  for (size_t i = 0; i < m_seen.events.size(); ++i) {
    if (m_seen.events[i].second != 0) continue;
    bool accepted = false;
    for (size_t j = 0; j < i; ++j)
      accepted = accepted || (m_seen.events[j].first == m_seen.events[i].first &&
                              m_seen.events[j].second == 1);
    EXPECT_TRUE(accepted) << "socket " << m_seen.events[i].first << " closed before accepted";
  }
}

TEST_F(McHostileTest, AnUndecodableFrameIsReportedAfterItsConnectionsAccept) {
  Hostile talker([&] {
    for (int i = 0; i < 30; ++i) {
      knettest::RawPeer peer;
      if (!peer.Open(m_port)) return 2;
      if (!peer.Send(knettest::Frame("12345"))) return 3;
      usleep(20 * 1000);
    }
    return 0;
  });
  ASSERT_EQ(0, talker.Join(30000));
  ASSERT_TRUE(WaitFor([&] { return m_seen.Events(10) == 30 && m_seen.Events(0) == 30; }, 10000))
      << m_seen.Events(10) << " undecodable, " << m_seen.Events(0) << " closed";
  std::lock_guard<std::mutex> g(m_seen.lock);
  // Each connection sent one such frame: on every socket, the frames reported so far never
  // outnumber the connections accepted so far.
  std::map<unsigned, std::pair<int, int>> counts;  // accepted, undecodable
  for (const auto& e : m_seen.events) {
    auto& c = counts[e.first];
    if (e.second == 1) ++c.first;
    if (e.second == 10) ++c.second;
    EXPECT_LE(c.second, c.first) << "socket " << e.first << ": an undecodable frame before its accept";
  }
}

TEST_F(McHostileTest, AnXmlFrameBeyondItsBoundsNeitherStallsOthersNorBecomesAMessage) {
  // About 1 MB of version-1 XML whose root carries 100,000 attributes.
  std::string xml = "<?xml version=\"1.0\"?><root";
  for (int i = 0; i < 100000; ++i) xml += " a" + std::to_string(i) + "=''";
  xml += "><category>notice</category><command>Heavy</command></root>";
  const std::string frame = Prefix(1, 1) + xml + std::string(1, '\0');
  knettest::RawPeer probe;
  ASSERT_TRUE(probe.Open(m_port));
  ASSERT_TRUE(WaitFor([&] { return m_seen.Events(1) == 1; }, 5000));
  Hostile heavy([&] {
    knettest::RawPeer peer;
    if (!peer.Open(m_port) || !peer.Send(knettest::Frame(frame))) return 2;
    heavy.Ready();
    heavy.Held();
    return 0;
  });
  ASSERT_TRUE(heavy.WaitReady(10000));
  usleep(300 * 1000);
  const int64_t start = zu::test::MonotonicMs();
  ASSERT_TRUE(probe.Send(knettest::Frame(Prefix(16, 0) + Dispatch("probe-1", "Probe", "request") +
                                         std::string("?") + std::string(1, '\0'))));
  std::string body;
  ASSERT_TRUE(probe.RecvFrame(body, 30000));
  EXPECT_LT(zu::test::MonotonicMs() - start, 2000) << "ms for the probe's answer";
  EXPECT_TRUE(WaitFor([&] { return m_seen.Events(10) == 1; }, 30000)) << "no decode-failure event";
  EXPECT_EQ(0u, m_seen.Count("Heavy"));
}

}  // namespace
