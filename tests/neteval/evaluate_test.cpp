// Network evaluation: probes, echoes, grades and the life cycle of client and server, over
// KNet on loopback, with the run time and interval units shortened.

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KNetTestUtil.h"
#include "SelectServer.h"
#include "ZuNetNs.h"
#include "ZuTestSupport.h"
#include "network/NetEvaluating/NetEvaluating.h"
#include "network/ZuNetEvaluate.h"
#include "time/ZuTime.h"

using zu::test::MonotonicMs;
using zu::test::WaitFor;

namespace {

struct Collected {
  std::string ip;
  int min, max, avg;
  NETSTATE state;
};

std::mutex g_lock;
std::vector<Collected> g_collected;
std::vector<std::pair<std::string, int>> g_echoes;  // ip, round trip
std::atomic<int> g_rtDelayMs(0);
std::atomic<void*> g_stopInCollect(nullptr);

void OnRT(const char* ip, unsigned int, ZuSystemTime, ZuSystemTime, int ms) {
  {
    std::lock_guard<std::mutex> g(g_lock);
    g_echoes.emplace_back(ip, ms);
  }
  if (g_rtDelayMs > 0) usleep(static_cast<useconds_t>(g_rtDelayMs) * 1000);
}

void OnCollect(const char* ip, int mn, int mx, int avg, NETSTATE state) {
  {
    std::lock_guard<std::mutex> g(g_lock);
    g_collected.push_back(Collected{ip, mn, mx, avg, state});
  }
  if (void* s = g_stopInCollect.exchange(nullptr)) zuNeServerStop(s);
}

size_t Echoes() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_echoes.size();
}
size_t CollectedCount() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_collected.size();
}

class NetEvaluation : public ::testing::Test {
 protected:
  void SetUp() override {
    zune::Settings().msPerSecond = 20;
    zune::Settings().msPerMinute = 1000;
    zune::Settings().reconnectPauseMs = 100;
    zuknet::Settings().nBindRetryMs = 100;
    std::lock_guard<std::mutex> g(g_lock);
    g_collected.clear();
    g_echoes.clear();
    g_rtDelayMs = 0;
    g_stopInCollect = nullptr;
  }
  void TearDown() override {
    zuSetRelativeTimeImpl(nullptr);
    zune::Settings() = zune::Tunables();
    zuknet::Settings() = zuknet::CoreSettings();
  }
};

// A raw peer that echoes the probes chosen by `echo(number)`, after `delay(number)` ms.
class Echoer {
 public:
  Echoer(int port, const char* from, std::function<bool(int)> echo,
         std::function<int(int)> delay = nullptr)
      : m_peer(port, from), m_echo(echo), m_delay(delay) {
    m_thread = std::thread([this] { Run(); });
  }
  ~Echoer() {
    m_stop = true;
    m_thread.join();
  }
  void SendRaw(const std::string& body) { m_peer.Send(knettest::Frame(body)); }
  // The highest probe number received so far (-1 before the first).
  int MaxSeen() const { return m_maxSeen; }

 private:
  void Run() {
    while (!m_stop) {
      std::string body;
      if (!m_peer.RecvFrame(body, 50)) continue;
      int number = 0;
      if (body.size() >= 4) memcpy(&number, body.data(), 4);
      if (number > m_maxSeen) m_maxSeen = number;
      if (!m_echo(number)) continue;
      if (m_delay) usleep(static_cast<useconds_t>(m_delay(number)) * 1000);
      m_peer.Send(knettest::Frame(body));
    }
  }
  knettest::RawPeer m_peer;
  std::function<bool(int)> m_echo;
  std::function<int(int)> m_delay;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_maxSeen{-1};
  std::thread m_thread;
};

// The relative clock of the process, moved by the test alone.
std::atomic<unsigned long long> g_clockMs{0};
ZuErr TestClock(ZuRelativeTime* t) {
  unsigned long long ms = g_clockMs.load();
  t->uiHigh = static_cast<unsigned int>(ms >> 32);
  t->uiLow = static_cast<unsigned int>(ms);
  return ZU_ErrSuccess;
}

TEST_F(NetEvaluation, GradesFollowTheShareOfEchoedProbes) {
  // The grade is the share of all probe rounds since the start that came back in time, so a
  // peer that connects late, or echoes the server has not read yet when the run ends, count as
  // lost. On a loaded machine either took a peer below its band. Here the run's time stands
  // still until every peer is connected, and moves on only once every probe sent so far has
  // reached every peer and every echo the server: the grades then follow the shares alone.
  unsigned long long realMs = 0;
  zuGetSafeRelativeTime(&realMs);
  g_clockMs = realMs;  // moves on from the real value, so giving the real clock back is no step back
  zuSetRelativeTimeImpl(&TestClock);
  zune::Settings().msPerSecond = 20;
  zune::Settings().msPerMinute = 430;  // rounds at 0, 20, ... 420: 22, the run ends between two
  int port = knettest::FreePort();
  HNES server = zuNeServerCreate(port, 1, 16, 1, OnRT, OnCollect);
  ASSERT_NE(nullptr, server);
  CNEServer* srv = static_cast<CNEServer*>(static_cast<INEInterface*>(server));
  zuNeServerStart(server);
  struct Peer {
    const char* from;
    int percent;
    NETSTATE want;
  } peers[] = {{"127.0.0.2", 100, NETFLOW},     {"127.0.0.3", 80, NETCONGESTIVE},
               {"127.0.0.4", 50, NETTERRIBLE},  {"127.0.0.5", 10, NETBLOCKED},
               {"127.0.0.6", 0, NETBLOCKED},    {"127.0.0.1", 100, NETFLOW},
               {"127.0.0.1", 10, NETBLOCKED}};
  // Round 0 goes out before anyone is connected; each peer echoes its share of every ten
  // rounds from round 1 on. Whether a last round or its echoes make it before the run ends
  // moves no peer out of its band.
  auto echoes = [](int percent, int n) { return n >= 1 && (n - 1) % 10 < percent / 10; };
  std::vector<std::unique_ptr<Echoer>> echoers;
  for (const Peer& p : peers) {
    int pct = p.percent;
    echoers.emplace_back(new Echoer(port, p.from, [pct, echoes](int n) { return echoes(pct, n); }));
  }
  ASSERT_TRUE(WaitFor([&] { return srv->OpenClients() == 7; }, 10000)) << srv->OpenClients();
  auto settled = [&] {
    const int sent = srv->SentRounds();
    size_t expected = 0;
    for (size_t i = 0; i < echoers.size(); ++i) {
      if (sent >= 2 && echoers[i]->MaxSeen() < sent - 1) return false;
      for (int n = 1; n < sent; ++n) expected += echoes(peers[i].percent, n) ? 1 : 0;
    }
    return Echoes() == expected;
  };
  ASSERT_TRUE(WaitFor(
      [&] {
        if (CollectedCount() >= 7) return true;
        if (settled()) g_clockMs += 1;
        return false;
      },
      30000))
      << CollectedCount() << " graded after " << srv->SentRounds() << " rounds";
  zuSetRelativeTimeImpl(nullptr);
  zuNeServerStop(server);
  zuNeServerDestory(server);
  std::lock_guard<std::mutex> g(g_lock);
  ASSERT_EQ(7u, g_collected.size());
  // Clients are listed in accept order; the two from 127.0.0.1 are graded apart.
  std::vector<Collected> byAddress = g_collected;
  for (const Peer& p : peers) {
    bool found = false;
    for (auto it = byAddress.begin(); it != byAddress.end(); ++it) {
      if (it->ip == p.from && it->state == p.want) {
        found = true;
        if (p.percent == 0) {
          EXPECT_EQ(2147483646, it->min);
          EXPECT_EQ(0, it->max);
          EXPECT_EQ(0, it->avg);
        }
        byAddress.erase(it);
        break;
      }
    }
    EXPECT_TRUE(found) << p.from << " " << p.percent << "%";
  }
}

TEST_F(NetEvaluation, RoundTripsGiveMinimumMaximumAndIntegerAverage) {
  zune::Settings().msPerSecond = 150;
  int port = knettest::FreePort();
  HNES server = zuNeServerCreate(port, 1, 2, 1, OnRT, OnCollect);  // size raised to 4
  zuNeServerStart(server);
  std::atomic<int> seen(0);
  std::atomic<int> first(-1);
  const int delays[3] = {40, 10, 30};
  Echoer peer(port, "127.0.0.1",
              [&](int n) {
                if (first < 0) first = n;
                return n - first < 3;
              },
              [&](int n) { return delays[(n - first) % 3]; });
  // A 1-byte echo holds no probe number and is ignored.
  peer.SendRaw("x");
  ASSERT_TRUE(WaitFor([] { return CollectedCount() >= 1; }, 10000));
  zuNeServerDestory(server);
  std::lock_guard<std::mutex> g(g_lock);
  ASSERT_EQ(3u, g_echoes.size());
  const Collected& c = g_collected[0];
  // The grades are the reported round trips' minimum, maximum and integer mean; the delays
  // are lower bounds of those round trips (a loaded machine only adds to them).
  int mn = 2147483646, mx = 0, sum = 0;
  for (const auto& e : g_echoes) {
    mn = std::min(mn, e.second);
    mx = std::max(mx, e.second);
    sum += e.second;
  }
  EXPECT_EQ(mn, c.min);
  EXPECT_EQ(mx, c.max);
  EXPECT_EQ(sum / 3, c.avg);
  EXPECT_GE(c.min, 10);
  EXPECT_GE(c.max, 40);
  EXPECT_GE(c.avg, 26);
}

TEST_F(NetEvaluation, ClientConnectsWhenTheServerComesUpAndAgainAfterARestart) {
  int port = knettest::FreePort();
  HNEC client = zuNeClientCreate("127.0.0.1", port);
  ASSERT_NE(nullptr, client);
  zuNeClientStart(client);
  usleep(300000);
  for (int round = 0; round < 2; ++round) {
    HNES server = zuNeServerCreate(port, 1, 64, 100, OnRT, OnCollect);
    int64_t t0 = MonotonicMs();
    zuNeServerStart(server);
    size_t before = Echoes();
    EXPECT_TRUE(WaitFor([&] { return Echoes() > before + 3; }, 4000)) << "round " << round;
    EXPECT_LT(MonotonicMs() - t0, 4000);
    zuNeServerDestory(server);
  }
  zuNeClientStop(client);
  zuNeClientStop(client);
  zuNeClientDestory(client);
  EXPECT_EQ(nullptr, zuNeClientCreate(nullptr, 1));
}

TEST_F(NetEvaluation, HandlesOfTheOtherKindAreIgnored) {
  int port = knettest::FreePort();
  HNES server = zuNeServerCreate(port, 1, 16, 1, nullptr, nullptr);
  zuNeClientStart(server);  // not a client: nothing starts
  usleep(200000);
  knettest::RawPeer probe;
  EXPECT_FALSE(probe.Open(port));
  HNEC client = zuNeClientCreate("127.0.0.1", port);
  zuNeServerStart(client);
  zuNeServerDestory(client);  // not a server: not deleted
  zuNeClientDestory(server);
  zuNeServerDestory(server);
  zuNeClientDestory(client);
  zuNeServerStart(nullptr);
  zuNeClientStop(nullptr);
}

TEST_F(NetEvaluation, StopReturnsDuringAnEchoReportAndInsideTheGrades) {
  int port = knettest::FreePort();
  HNES server = zuNeServerCreate(port, 1, 16, 100, OnRT, OnCollect);
  zuNeServerStart(server);
  g_rtDelayMs = 300;
  Echoer peer(port, "127.0.0.1", [](int) { return true; });
  ASSERT_TRUE(WaitFor([] { return Echoes() >= 1; }, 5000));
  int64_t t0 = MonotonicMs();
  zuNeServerStop(server);  // while an echo report sleeps
  EXPECT_LT(MonotonicMs() - t0, 2000);
  zuNeServerDestory(server);

  g_rtDelayMs = 0;
  int port2 = knettest::FreePort();
  HNES graded = zuNeServerCreate(port2, 1, 16, 1, OnRT, OnCollect);
  g_stopInCollect = graded;
  zuNeServerStart(graded);
  Echoer peer2(port2, "127.0.0.1", [](int) { return true; });
  ASSERT_TRUE(WaitFor([] { return CollectedCount() >= 1; }, 10000));
  // The grade is recorded before the callback takes the handle and stops the server.
  EXPECT_TRUE(WaitFor([] { return g_stopInCollect.load() == nullptr; }, 5000));
  usleep(100000);
  zuNeServerDestory(graded);
}

TEST_F(NetEvaluation, StopReturnsDuringAConnectAttempt) {
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  zu::test::NsRun run = zu::test::RunInNetNs([]() {
    std::string r;
    // Nobody answers for 198.51.100.77: the connect waits for its time-out.
    for (const char* c : {"ip link set lo up", "ip link add eth0 type veth peer name nepeer0",
                          "ip link set eth0 up", "ip link set nepeer0 up",
                          "ip addr add 198.51.100.1/24 dev eth0"}) {
      r += zu::test::Sh(c);
    }
    zuknet::Settings().nConnectTimeoutMs = 1500;
    zune::Settings().reconnectPauseMs = 100;
    HNEC client = zuNeClientCreate("198.51.100.77", 9);
    zuNeClientStart(client);
    usleep(300000);
    int64_t t0 = MonotonicMs();
    zuNeClientStop(client);
    ZU_NS_CHECK(r, MonotonicMs() - t0 < 2500);
    zuNeClientDestory(client);
    return r;
  });
  if (!run.ran) GTEST_SKIP() << run.why;
  EXPECT_EQ("", run.report);
}

TEST(NetEvaluationGrades, ThresholdsAreIntegerShares) {
  struct Case {
    int count, n;
    NETSTATE want;
  } cases[] = {{50, 50, NETFLOW},      {45, 50, NETFLOW},      {44, 50, NETCONGESTIVE},
               {35, 50, NETCONGESTIVE}, {34, 50, NETTERRIBLE}, {15, 50, NETTERRIBLE},
               {14, 50, NETBLOCKED},    {0, 50, NETBLOCKED},   {0, 0, NETFLOW},
               {8, 9, NETFLOW},         {7, 9, NETCONGESTIVE}, {2, 9, NETTERRIBLE}};
  for (const Case& c : cases) EXPECT_EQ(c.want, zune::Grade(c.count, c.n)) << c.count << "/" << c.n;
  EXPECT_EQ("198.51.100.7", zune::IntToStr(inet_addr("198.51.100.7")));
}

}  // namespace
