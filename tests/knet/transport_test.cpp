// The transport end to end over loopback: frames, events, limits and the sending paths.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

#include "KNetTestUtil.h"
#include "ZuTestSupport.h"
#include "network/ZuKNet.h"
#include "network/knet_linux/SelectServer.h"

using namespace knettest;

namespace {

// A port picked as free may for a moment be the local port of some client socket of another
// test running at the same time: retry the bind sooner than the real five seconds.
const bool kShortBindRetry = [] {
  zuknet::Settings().nBindRetryMs = 50;
  return true;
}();

class KNetTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    port = FreePort();
    server = zuCreateKNet(Recorder::Callback, port, &rec);
    ASSERT_NE(nullptr, server);
  }
  void TearDown() override { zuDestroyKNet(server); }

  // Destroys the server when it leaves scope: declared after the locals that a hook uses,
  // it ends the callbacks before those locals go (the peers' closes would still be reported).
  struct StopOnExit {
    KNetTransport* t;
    ~StopOnExit() {
      zuDestroyKNet(t->server);
      t->server = nullptr;
    }
  };
  StopOnExit StopServerOnExit() { return StopOnExit{this}; }

  // Opens a plain peer and returns the server's socket for it (from the accept event).
  unsigned int Accept(RawPeer& p, const char* from = "127.0.0.1") {
    size_t before = rec.Count(Event::kAccept);
    EXPECT_TRUE(p.Open(port, from));
    EXPECT_TRUE(rec.WaitCount(Event::kAccept, before + 1));
    return LastOf(Event::kAccept).s;
  }
  Event LastOf(Event::Kind k) {
    std::vector<Event> ev = rec.Events();
    for (auto it = ev.rbegin(); it != ev.rend(); ++it)
      if (it->kind == k) return *it;
    return Event{};
  }
  std::vector<Event> For(unsigned int s) {
    std::vector<Event> out;
    for (const Event& e : rec.Events())
      if (e.s == s) out.push_back(e);
    return out;
  }

  int port = 0;
  Recorder rec;
  HKELM_NET server = nullptr;
};

TEST_F(KNetTransport, FramesInBothByteOrdersAndTheEventsAroundThem) {
  RawPeer p;
  unsigned int s = Accept(p);
  ASSERT_TRUE(p.Send(Frame("network order", true)));
  ASSERT_TRUE(p.Send(Frame("host order", false)));
  ASSERT_TRUE(rec.WaitCount(Event::kMsg, 2));

  // Replies: network order by default, host order on request, queued or written at once.
  char reply[] = "reply";
  bool net = false;
  std::string body;
  ASSERT_EQ(1, zuNetSendMsg(server, s, reply, 5));
  ASSERT_TRUE(p.RecvFrame(body, 5000, &net));
  EXPECT_EQ("reply", body);
  EXPECT_TRUE(net);
  zuNetSendWithNetSequence(server, 0);
  ASSERT_EQ(1, zuNetSendMsgSync(server, s, reply, 3));
  ASSERT_TRUE(p.RecvFrame(body, 5000, &net));
  EXPECT_EQ("rep", body);
  EXPECT_FALSE(net);

  p.Close();
  ASSERT_TRUE(rec.WaitCount(Event::kClose, 1));
  std::vector<Event> ev = For(s);
  ASSERT_EQ(4u, ev.size());
  EXPECT_EQ(Event::kAccept, ev[0].kind);
  EXPECT_EQ(Ip("127.0.0.1"), ev[0].ip);
  EXPECT_EQ(Event::kMsg, ev[1].kind);
  EXPECT_EQ("network order", ev[1].data);
  EXPECT_EQ("host order", ev[2].data);
  EXPECT_EQ(Ip("127.0.0.1"), ev[2].ip);
  EXPECT_EQ(Event::kClose, ev[3].kind);
  // Accept and close come from the I/O thread, messages from the notifying thread.
  EXPECT_EQ(ev[0].thread, ev[3].thread);
  EXPECT_NE(ev[0].thread, ev[1].thread);
  // The close is reported while the connection's record still answers: gone right after.
  EXPECT_TRUE(zu::test::WaitFor([&] { return zuNetSendMsgSync(server, s, reply, 5) == 0; }, 5000));
}

TEST_F(KNetTransport, SocketsDoNotLeakIntoChildPrograms) {
  RawPeer p;
  unsigned int s = Accept(p);
  EXPECT_TRUE(fcntl(static_cast<int>(s), F_GETFD) & FD_CLOEXEC);
  int listeners = 0;
  for (int fd = 0; fd < 1024; ++fd) {
    int on = 0;
    socklen_t l = sizeof(on);
    sockaddr_in a{};
    socklen_t al = sizeof(a);
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &on, &l) != 0 || !on) continue;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &al) != 0 || ntohs(a.sin_port) != port) continue;
    ++listeners;
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }
  EXPECT_EQ(1, listeners);
}

TEST_F(KNetTransport, HeadAndBodyArrivingByteByByte) {
  RawPeer p;
  unsigned int s = Accept(p);
  std::string f = Frame("slowly", true);
  for (char c : f) {
    ASSERT_TRUE(p.Send(std::string(1, c)));
    usleep(15000);
  }
  ASSERT_TRUE(rec.WaitCount(Event::kMsg, 1));
  EXPECT_EQ("slowly", LastOf(Event::kMsg).data);
  EXPECT_EQ(s, LastOf(Event::kMsg).s);
}

TEST_F(KNetTransport, BrokenHeadsEndTheConnectionWithACloseEvent) {
  struct Case {
    const char* name;
    std::string head;
  } cases[] = {
      {"wrong check word", Head(20, true, 12345)},
      {"body one over the largest", Head(8 + 30000001, true)},
      {"empty body", Head(8, true)},
      {"total below the head", Head(7, false)},
  };
  size_t closes = 0;
  for (const Case& c : cases) {
    RawPeer p;
    unsigned int s = Accept(p);
    ASSERT_TRUE(p.Send(Frame("before", true) + c.head));
    EXPECT_TRUE(p.WaitClosed()) << c.name;
    ASSERT_TRUE(rec.WaitCount(Event::kClose, ++closes)) << c.name;
    ASSERT_TRUE(rec.WaitFor([&](const std::vector<Event>& ev) {
      for (const Event& e : ev)
        if (e.s == s && e.kind == Event::kMsg) return true;
      return false;
    })) << c.name;
    EXPECT_EQ(s, LastOf(Event::kClose).s) << c.name;
    EXPECT_EQ("before", LastOf(Event::kMsg).data) << c.name;
  }
}

TEST_F(KNetTransport, LargestBodyTravelsAndLargerOnesAreRefused) {
  HKELM_NET client = zuCreateKNet(nullptr, -1, nullptr);
  ASSERT_NE(nullptr, client);
  unsigned int cs = 0;
  ASSERT_EQ(1, zuNetConnect(client, Ip("127.0.0.1"), port, cs));
  std::string big(30000000, '\0');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>(i / 4096);
  big.back() = 'Z';
  ASSERT_EQ(1, zuNetSendMsg(client, cs, &big[0], big.size()));
  ASSERT_TRUE(rec.WaitCount(Event::kMsg, 1, 30000));
  EXPECT_TRUE(LastOf(Event::kMsg).data == big);

  // A body no receiver accepts, or whose length would wrap the 32-bit head, is refused.
  for (unsigned long long wide : {30000001ull, 0x100000010ull, 0xFFFFFFF9ull}) {
    if (wide != static_cast<unsigned long>(wide)) continue;  // does not fit a 32-bit long
    const unsigned long len = static_cast<unsigned long>(wide);
    EXPECT_EQ(0, zuNetSendMsg(client, cs, &big[0], len)) << len;
    EXPECT_EQ(0, zuNetSendMsgSync(client, cs, &big[0], len)) << len;
    EXPECT_EQ(0, zuNetSendMsgToAll(client, &big[0], len)) << len;
    EXPECT_EQ(0, zuNetSendMsgToOther(client, 0, &big[0], len)) << len;
  }
  // An empty message is the head alone: the receiver takes it as the end of the connection.
  ASSERT_EQ(1, zuNetSendMsgSync(client, cs, &big[0], 0));
  EXPECT_TRUE(rec.WaitCount(Event::kClose, 1));
  zuDestroyKNet(client);
}

// Bodies of the largest size queued at once on a fresh connection: together they are far more
// than a connection's waiting output may hold, yet every accepted one arrives, whole and once.
TEST(KNetBulk, EveryAcceptedLargestBodyArrives) {
  struct Tally {
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> seen;  // per body: times it arrived intact
    static void On(unsigned long, unsigned int, char* p, unsigned long n, void* inv) {
      Tally* t = static_cast<Tally*>(inv);
      if (p == nullptr || n != 30000000) return;
      unsigned idx = static_cast<unsigned char>(p[0]);
      bool intact = idx < t->seen.size() && p[n - 1] == static_cast<char>(idx) &&
                    p[n / 2] == static_cast<char>('a' + idx);
      std::lock_guard<std::mutex> g(t->m);
      if (intact) ++t->seen[idx];
      t->cv.notify_all();
    }
  };
  for (int count : {4, 8}) {
    SCOPED_TRACE(count);
    Tally tally;
    tally.seen.assign(static_cast<size_t>(count), 0);
    int port = FreePort();
    HKELM_NET server = zuCreateKNet(Tally::On, port, &tally);
    ASSERT_NE(nullptr, server);
    HKELM_NET client = zuCreateKNet(nullptr, -1, nullptr);
    ASSERT_NE(nullptr, client);
    unsigned int cs = 0;
    ASSERT_EQ(1, zuNetConnect(client, Ip("127.0.0.1"), port, cs));
    std::string body(30000000, 'b');
    for (int i = 0; i < count; ++i) {
      body[0] = body.back() = static_cast<char>(i);
      body[body.size() / 2] = static_cast<char>('a' + i);
      // Past the connection's bound a send fails at once; the application tries again.
      EXPECT_TRUE(zu::test::WaitFor(
          [&] { return zuNetSendMsg(client, cs, &body[0], body.size()) == 1; }, 30000))
          << "body " << i;
    }
    {
      std::unique_lock<std::mutex> g(tally.m);
      tally.cv.wait_for(g, std::chrono::seconds(40), [&] {
        for (int n : tally.seen)
          if (n == 0) return false;
        return true;
      });
    }
    zuDestroyKNet(client);
    zuDestroyKNet(server);
    for (int i = 0; i < count; ++i)
      EXPECT_EQ(1, tally.seen[static_cast<size_t>(i)]) << "body " << i;
  }
}

TEST_F(KNetTransport, HundredConnectionsFromOneAddressAreAllDropped) {
  RawPeer control;
  unsigned int sc = Accept(control, "127.0.0.2");
  std::vector<std::unique_ptr<RawPeer> > peers;
  std::set<unsigned int> accepted;
  for (int i = 0; i < 99; ++i) {
    peers.emplace_back(new RawPeer);
    accepted.insert(Accept(*peers.back()));
  }
  EXPECT_EQ(100u, rec.Count(Event::kAccept));
  peers.emplace_back(new RawPeer(port));
  for (auto& p : peers) EXPECT_TRUE(p->WaitClosed());
  usleep(200000);
  EXPECT_EQ(100u, rec.Count(Event::kAccept));  // none for the hundredth
  // Each of the 99 reported connections is reported closed once; the hundredth never was.
  std::multiset<unsigned int> closed;
  for (const Event& e : rec.Events())
    if (e.kind == Event::kClose) closed.insert(e.s);
  EXPECT_EQ(std::multiset<unsigned int>(accepted.begin(), accepted.end()), closed);
  ASSERT_TRUE(control.Send(Frame("still here")));
  ASSERT_TRUE(rec.WaitCount(Event::kMsg, 1));
  EXPECT_EQ(sc, LastOf(Event::kMsg).s);
  // A new connection from that address is welcome again.
  RawPeer again;
  Accept(again);
  EXPECT_EQ(101u, rec.Count(Event::kAccept));
}

TEST(KNetCap, TwoThousandAndOneConnectionsAreHeldAndAllAreReadAndMoreWaitTheirTurn) {
  struct rlimit rl;
  getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_cur < 8192) {
    rl.rlim_cur = rl.rlim_max < 8192 ? rl.rlim_max : 8192;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_cur < 4200) GTEST_SKIP() << "descriptor limit " << rl.rlim_cur;
  Recorder rec;
  int port = FreePort();
  HKELM_NET server = zuCreateKNet(Recorder::Callback, port, &rec);
  ASSERT_NE(nullptr, server);
  std::vector<std::unique_ptr<RawPeer> > peers;
  char from[32];
  for (int i = 0; i < 2001; ++i) {
    snprintf(from, sizeof(from), "127.0.1.%d", 1 + i / 90);
    peers.emplace_back(new RawPeer);
    ASSERT_TRUE(peers.back()->Open(port, from)) << i;
    if (i % 200 == 199) {
      ASSERT_TRUE(rec.WaitCount(Event::kAccept, static_cast<size_t>(i + 1), 30000));
    }
  }
  ASSERT_TRUE(rec.WaitCount(Event::kAccept, 2001, 30000));
  // One more waits in the listener's queue, with what it sent, until a connection ends.
  RawPeer extra(port, "127.0.1.200");
  ASSERT_TRUE(extra.Send(Frame("extra")));
  EXPECT_TRUE(extra.Silent(500)) << "the connection over the cap was closed";
  EXPECT_EQ(2001u, rec.Count(Event::kAccept));
  EXPECT_EQ(0u, rec.Count(Event::kMsg));
  // Connections far beyond descriptor 1023 are read like the first ones.
  ASSERT_TRUE(peers.back()->Send(Frame("last")));
  ASSERT_TRUE(peers.front()->Send(Frame("first")));
  ASSERT_TRUE(rec.WaitCount(Event::kMsg, 2));
  std::vector<std::string> got;
  for (const Event& e : rec.Events())
    if (e.kind == Event::kMsg) got.push_back(e.data);
  EXPECT_NE(got.end(), std::find(got.begin(), got.end(), "last"));
  EXPECT_NE(got.end(), std::find(got.begin(), got.end(), "first"));
  peers.front()->Close();
  ASSERT_TRUE(rec.WaitCount(Event::kAccept, 2002));
  ASSERT_TRUE(rec.WaitCount(Event::kMsg, 3));
  EXPECT_EQ("extra", rec.Events().back().data);
  zuDestroyKNet(server);
  EXPECT_EQ(1u, rec.Count(Event::kClose));
}

TEST(KNetListen, BindRetriesWhileThePortIsHeldThenGivesUp) {
  zuknet::CoreSettings saved = zuknet::Settings();
  zuknet::Settings().nBindRetryMs = 100;
  zuknet::Settings().nBindGiveUpMs = 600;
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  listen(holder, 1);
  socklen_t l = sizeof(a);
  getsockname(holder, reinterpret_cast<sockaddr*>(&a), &l);
  int port = ntohs(a.sin_port);

  int64_t t0 = zu::test::MonotonicMs();
  testing::internal::CaptureStdout();
  EXPECT_EQ(nullptr, zuCreateKNet(nullptr, port, nullptr));
  const std::string said = testing::internal::GetCapturedStdout();
  int64_t spent = zu::test::MonotonicMs() - t0;
  EXPECT_GE(spent, 550);
  EXPECT_LT(spent, 3000);
  // The reason is printed once, not at every try.
  const std::string line = "bind to port " + std::to_string(port) + " failed: ";
  const size_t at = said.find(line);
  EXPECT_NE(std::string::npos, at) << said;
  EXPECT_EQ(std::string::npos, said.find(line, at + 1)) << said;
  EXPECT_NE(std::string::npos, said.find("in use")) << said;

  // Freed while the object is still trying: the listener comes up.
  std::thread freer([&] {
    usleep(250000);
    close(holder);
  });
  Recorder rec;
  HKELM_NET h = zuCreateKNet(Recorder::Callback, port, &rec);
  freer.join();
  ASSERT_NE(nullptr, h);
  RawPeer p(port);
  EXPECT_TRUE(rec.WaitCount(Event::kAccept, 1));
  zuDestroyKNet(h);
  zuknet::Settings() = saved;
}

// The descriptors this process holds.
size_t OpenFdCount() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

// Init after UnInit on the same object: the first start's listener is replaced, not left open
// beside the new one, where it would hold the port and cost a descriptor a round.
TEST(KNetListen, RestartingAnObjectReusesItsPortAndLeaksNoListener) {
  zuknet::CoreSettings saved = zuknet::Settings();
  zuknet::Settings().nBindGiveUpMs = 300;
  int port = FreePort();
  Recorder rec;
  IKNet* k = static_cast<IKNet*>(zuCreateKNet(Recorder::Callback, port, &rec));
  ASSERT_NE(nullptr, k);
  k->UnInit();
  const size_t fds = OpenFdCount();
  for (size_t round = 1; round <= 3; ++round) {
    ASSERT_EQ(1, k->Init(Recorder::Callback, port, &rec)) << "round " << round;
    {
      RawPeer p(port);
      EXPECT_TRUE(rec.WaitCount(Event::kAccept, round)) << "round " << round;
    }
    k->UnInit();
    EXPECT_EQ(fds, OpenFdCount()) << "round " << round;
  }
  zuDestroyKNet(k);
  zuknet::Settings() = saved;
}

TEST_F(KNetTransport, ConnectOutcomes) {
  HKELM_NET client = zuCreateKNet(Recorder::Callback, -1, &rec);
  ASSERT_NE(nullptr, client);
  unsigned int s = 1234;
  EXPECT_EQ(0, zuNetConnect(client, Ip("127.0.0.1"), FreePort(), s));
  EXPECT_EQ(0xFFFFFFFFu, s);
  EXPECT_EQ(0, zuNetConnect(nullptr, Ip("127.0.0.1"), port, s));

  // A peer that talks first: the connection is good although the socket is readable too.
  int lst = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(lst, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  listen(lst, 16);
  socklen_t l = sizeof(a);
  getsockname(lst, reinterpret_cast<sockaddr*>(&a), &l);
  std::thread talker([&] {
    for (int i = 0; i < 5; ++i) {
      int c = accept(lst, nullptr, nullptr);
      std::string f = Frame("hello");
      send(c, f.data(), f.size(), MSG_NOSIGNAL);
      usleep(100000);
      close(c);
    }
  });
  for (int i = 0; i < 5; ++i) {
    unsigned int cs = 0;
    EXPECT_EQ(1, zuNetConnect(client, Ip("127.0.0.1"), ntohs(a.sin_port), cs));
    EXPECT_NE(0xFFFFFFFFu, cs);
    EXPECT_TRUE(fcntl(static_cast<int>(cs), F_GETFD) & FD_CLOEXEC);
  }
  talker.join();
  close(lst);
  ASSERT_TRUE(rec.WaitCount(Event::kMsg, 5));
  EXPECT_EQ(0u, rec.Count(Event::kAccept));  // outgoing connections are not reported
  zuDestroyKNet(client);
}

// In a network namespace of its own whose local ports are all one port, a connect to that
// port would join the socket to itself; KNet refuses such a connection.
TEST(KNetConnect, ASocketJoinedToItselfIsNoConnection) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (unshare(CLONE_NEWNET) != 0) _exit(77);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    ifr.ifr_flags = IFF_UP;
    if (fd < 0 || ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) _exit(77);
    close(fd);
    FILE* f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "w");
    if (f == nullptr || fprintf(f, "40000 40000\n") < 0 || fclose(f) != 0) _exit(77);
    Recorder rec;
    HKELM_NET client = zuCreateKNet(Recorder::Callback, -1, &rec);
    if (client == nullptr) _exit(2);
    unsigned int s = 0;
    int r = zuNetConnect(client, inet_addr("127.0.0.1"), 40000, s);
    zuDestroyKNet(client);
    _exit(r == 0 && s == 0xFFFFFFFFu ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "needs root for a network namespace of its own";
  EXPECT_EQ(0, WEXITSTATUS(status)) << "a self-joined socket was taken as connected";
}

TEST_F(KNetTransport, CloseEventMayCallBackIntoTheObject) {
  RawPeer a, b, c;
  unsigned int sa = Accept(a);
  unsigned int sb = Accept(b);
  unsigned int sc = Accept(c);
  std::atomic<int> results{0};
  StopOnExit stop = StopServerOnExit();
  rec.SetHook([&](const Event& e) {
    if (e.kind == Event::kClose && e.s == sa) {
      results += zuNetDisConnectClient(server, sb);
      char text[] = "bye";
      results += zuNetSendMsg(server, sc, text, 3);
      results += zuNetSendMsgSync(server, sc, text, 2);
    }
  });
  a.Close();
  ASSERT_TRUE(rec.WaitCount(Event::kClose, 1));
  EXPECT_TRUE(b.WaitClosed());
  std::string body1, body2;
  ASSERT_TRUE(c.RecvFrame(body1));
  ASSERT_TRUE(c.RecvFrame(body2));
  EXPECT_EQ(3, results.load());
  EXPECT_TRUE((body1 == "bye" && body2 == "by") || (body1 == "by" && body2 == "bye"));
  usleep(200000);
  EXPECT_EQ(1u, rec.Count(Event::kClose));  // nothing for the connection dropped by the call
}

TEST_F(KNetTransport, MessagesQueuedBeforeACloseAreStillDelivered) {
  std::atomic<int> slow{1};
  StopOnExit stop = StopServerOnExit();
  rec.SetHook([&](const Event& e) {
    if (e.kind == Event::kMsg && slow.exchange(0)) usleep(400000);
  });
  RawPeer p;
  unsigned int s = Accept(p);
  ASSERT_TRUE(p.Send(Frame("one") + Frame("two") + Frame("three")));
  usleep(100000);
  p.Close();
  ASSERT_TRUE(rec.WaitCount(Event::kMsg, 3));
  std::vector<Event> ev = For(s);
  std::vector<std::string> msgs;
  int closeAt = -1;
  for (size_t i = 0; i < ev.size(); ++i) {
    if (ev[i].kind == Event::kMsg) msgs.push_back(ev[i].data);
    if (ev[i].kind == Event::kClose) closeAt = static_cast<int>(i);
  }
  EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}), msgs);
  EXPECT_LT(closeAt, 4) << "the close event came before the queued messages";
}

TEST_F(KNetTransport, DeliveriesArePacedAtOnePerMillisecond) {
  RawPeer p;
  Accept(p);
  std::string burst;
  const int kCount = 300;
  for (int i = 0; i < kCount; ++i) burst += Frame("m" + std::to_string(i));
  std::vector<int64_t> at;
  std::mutex lock;
  StopOnExit stop = StopServerOnExit();
  rec.SetHook([&](const Event& e) {
    std::lock_guard<std::mutex> g(lock);
    if (e.kind == Event::kMsg) at.push_back(zu::test::MonotonicMs());
  });
  ASSERT_TRUE(p.Send(burst));
  ASSERT_TRUE(rec.WaitCount(Event::kMsg, kCount));
  std::lock_guard<std::mutex> g(lock);
  int64_t spent = at.back() - at.front();
  EXPECT_GE(spent, kCount - 15);  // about one a millisecond (a late one may be made up)
  EXPECT_LT(spent, kCount * 3 + 500);  // and not much slower either
  std::vector<Event> ev = rec.Events();
  for (int i = 0; i < kCount; ++i) EXPECT_EQ("m" + std::to_string(i), ev[1 + i].data);
}

TEST_F(KNetTransport, ACallbackThatThrowsStopsNothing) {
  rec.SetHook([](const Event& e) {
    if (e.data != "fine") throw std::runtime_error("from the callback");
  });
  RawPeer a(port);
  ASSERT_TRUE(a.Send(Frame("bad") + Frame("fine")));
  ASSERT_TRUE(rec.WaitCount(Event::kMsg, 1));
  a.Close();
  usleep(200000);
  EXPECT_EQ(1u, rec.Events().size());  // accept, close and "bad" threw
  // Both threads still work.
  rec.SetHook(nullptr);
  RawPeer b;
  unsigned int sb = Accept(b);
  ASSERT_TRUE(b.Send(Frame("next")));
  ASSERT_TRUE(rec.WaitCount(Event::kMsg, 2));
  EXPECT_EQ(sb, LastOf(Event::kMsg).s);
  b.Close();
  EXPECT_TRUE(rec.WaitCount(Event::kClose, 1));
}

TEST_F(KNetTransport, DisconnectIsSilentAndAnswersWhetherTheSocketWasLive) {
  RawPeer p;
  unsigned int s = Accept(p);
  EXPECT_EQ(1, zuNetDisConnectClient(server, s));
  EXPECT_TRUE(p.WaitClosed());
  EXPECT_EQ(0, zuNetDisConnectClient(server, s));
  EXPECT_EQ(0, zuNetDisConnectClient(server, 99999));
  EXPECT_EQ(0, zuNetDisConnectClient(nullptr, s));
  usleep(200000);
  EXPECT_EQ(0u, rec.Count(Event::kClose));
}

TEST_F(KNetTransport, SendQueueLimitRefusesWhileThePeerStalls) {
  RawPeer p;
  p.SetRecvBuf(4096);
  unsigned int s = Accept(p);
  ASSERT_EQ(1, zuNetSetSendQueLength(server, 2));
  std::string big(8 << 20, 'x');
  int accepted = 0;
  for (int i = 0; i < 10; ++i) {
    accepted += zuNetSendMsg(server, s, &big[0], big.size());
    usleep(20000);
  }
  // One frame is being written, the other sending thread may hold one more; the rest waits.
  EXPECT_GE(accepted, 2);
  EXPECT_LE(accepted, 4);
  EXPECT_EQ(0, zuNetSetSendQueLength(nullptr, 2));
}

TEST_F(KNetTransport, SendToAllAndToOthers) {
  RawPeer p1, p2, p3;
  unsigned int s1 = Accept(p1);
  Accept(p2);
  Accept(p3);
  char text[] = "others";
  ASSERT_EQ(1, zuNetSendMsgToOther(server, s1, text, 6));
  std::string body;
  ASSERT_TRUE(p2.RecvFrame(body));
  EXPECT_EQ("others", body);
  ASSERT_TRUE(p3.RecvFrame(body));
  EXPECT_EQ("others", body);
  EXPECT_TRUE(p1.Silent(200));
  char all[] = "all";
  ASSERT_EQ(1, zuNetSendMsgToAll(server, all, 3));
  for (RawPeer* p : {&p1, &p2, &p3}) {
    ASSERT_TRUE(p->RecvFrame(body));
    EXPECT_EQ("all", body);
  }
}

TEST_F(KNetTransport, StatusIsTheLastActivityTime) {
  RawPeer p;
  unsigned int s = Accept(p);
  char buf[32];
  int bytes = 0, type = 0;
  EXPECT_EQ(0, zuNetGetStatus(server, 1, buf, 16, bytes, type, s));  // nothing yet
  ASSERT_TRUE(p.Send(Frame("x")));
  ASSERT_TRUE(rec.WaitCount(Event::kMsg, 1));
  ASSERT_EQ(1, zuNetGetStatus(server, 1, buf, 16, bytes, type, s));
  EXPECT_EQ(16, bytes);
  EXPECT_EQ(1, type);
  ZuSystemTime t;
  memcpy(&t, buf, sizeof(t));
  EXPECT_GE(t.wYear, 2020);
  EXPECT_EQ(0, zuNetGetStatus(server, 1, buf, 15, bytes, type, s));
  EXPECT_EQ(0, zuNetGetStatus(server, 2, buf, 16, bytes, type, s));
  EXPECT_EQ(0, zuNetGetStatus(server, 1, nullptr, 16, bytes, type, s));
  p.Close();
  ASSERT_TRUE(rec.WaitCount(Event::kClose, 1));
  // The close is reported while the connection's record still answers: gone right after.
  EXPECT_TRUE(zu::test::WaitFor(
      [&] { return zuNetGetStatus(server, 1, buf, 16, bytes, type, s) == 0; }, 5000));
}

TEST_F(KNetTransport, AQueuedSendNeverReachesALaterConnectionOnTheSameDescriptor) {
  // Both sending threads stall on peers that read nothing.
  RawPeer a1, a2;
  a1.SetRecvBuf(4096);
  a2.SetRecvBuf(4096);
  unsigned int s1 = Accept(a1);
  unsigned int s2 = Accept(a2);
  std::string big(16 << 20, 'x');
  ASSERT_EQ(1, zuNetSendMsg(server, s1, &big[0], big.size()));
  ASSERT_EQ(1, zuNetSendMsg(server, s2, &big[0], big.size()));
  usleep(300000);

  RawPeer b, c;
  unsigned int sb = Accept(b);
  ASSERT_TRUE(c.Prepare());  // its descriptor is taken before the server frees one
  char secret[] = "secret";
  ASSERT_EQ(1, zuNetSendMsg(server, sb, secret, 6));
  ASSERT_EQ(1, zuNetDisConnectClient(server, sb));
  EXPECT_TRUE(b.WaitClosed());
  size_t accepts = rec.Count(Event::kAccept);
  ASSERT_TRUE(c.ConnectTo(port));
  ASSERT_TRUE(rec.WaitCount(Event::kAccept, accepts + 1));
  unsigned int sc = LastOf(Event::kAccept).s;
  EXPECT_EQ(sb, sc) << "the system did not reuse the descriptor";
  // Free the sending threads.
  a1.Close();
  a2.Close();
  EXPECT_TRUE(c.Silent(500));
  char hello[] = "hello";
  ASSERT_EQ(1, zuNetSendMsg(server, sc, hello, 5));
  std::string body;
  ASSERT_TRUE(c.RecvFrame(body));
  EXPECT_EQ("hello", body);
  // A send to a socket that is not live fails.
  EXPECT_EQ(0, zuNetSendMsg(server, sb == sc ? 99999 : sb, hello, 5));
}

TEST_F(KNetTransport, AFrameHalfWrittenWhenItsConnectionIsDroppedGoesNowhereElse) {
  RawPeer a, c;
  a.SetRecvBuf(4096);
  unsigned int sa = Accept(a);
  std::string big(16 << 20, 'x');
  ASSERT_EQ(1, zuNetSendMsg(server, sa, &big[0], big.size()));
  usleep(300000);  // the sending thread is blocked on the stalled peer
  ASSERT_TRUE(c.Prepare());
  ASSERT_EQ(1, zuNetDisConnectClient(server, sa));
  size_t accepts = rec.Count(Event::kAccept);
  ASSERT_TRUE(c.ConnectTo(port));
  ASSERT_TRUE(rec.WaitCount(Event::kAccept, accepts + 1));
  // The stalled peer starts reading: whatever the writer still had must not reach c.
  std::thread drain([&] { a.WaitClosed(10000); });
  EXPECT_TRUE(c.Silent(700));
  drain.join();
}

TEST_F(KNetTransport, SyncSendsNeverInterleaveWithQueuedSends) {
  RawPeer p;
  unsigned int s = Accept(p);
  const int kEach = 40;
  const size_t kLen = 300000;
  std::thread queued([&] {
    for (int i = 0; i < kEach; ++i) {
      std::string b(kLen + i, static_cast<char>('A' + i % 20));
      while (!zuNetSendMsg(server, s, &b[0], b.size())) usleep(1000);
    }
  });
  std::thread sync([&] {
    for (int i = 0; i < kEach; ++i) {
      std::string b(kLen + i, static_cast<char>('a' + i % 20));
      EXPECT_EQ(1, zuNetSendMsgSync(server, s, &b[0], b.size()));
    }
  });
  int frames = 0;
  for (; frames < 2 * kEach; ++frames) {
    std::string body;
    if (!p.RecvFrame(body, 10000)) break;
    ASSERT_GE(body.size(), kLen);
    ASSERT_EQ(std::string::npos, body.find_first_not_of(body[0])) << "frame " << frames << " is mixed";
  }
  queued.join();
  sync.join();
  EXPECT_EQ(2 * kEach, frames);
}

TEST_F(KNetTransport, DestroyLetsARunningCallbackFinish) {
  std::atomic<int> entered{0}, finished{0};
  rec.SetHook([&](const Event& e) {
    if (e.kind != Event::kMsg) return;
    entered = 1;
    usleep(500000);
    finished = 1;
  });
  RawPeer p;
  Accept(p);
  ASSERT_TRUE(p.Send(Frame("work")));
  while (!entered) usleep(1000);
  int64_t t0 = zu::test::MonotonicMs();
  zuDestroyKNet(server);
  server = nullptr;
  EXPECT_EQ(1, finished.load());
  EXPECT_LT(zu::test::MonotonicMs() - t0, 4000);
  EXPECT_TRUE(p.WaitClosed());
}

// A callback that never returns: the object waits for it, then cancels it.
struct Stuck {
  std::atomic<int> entered{0};
  static void Callback(unsigned long, unsigned int, char* pData, unsigned long, void* inv) {
    if (pData == nullptr) return;
    static_cast<Stuck*>(inv)->entered = 1;
    for (;;) usleep(10000);
  }
};

TEST(KNetStop, DestroyCancelsACallbackThatNeverReturns) {
  Stuck stuck;
  int port = FreePort();
  HKELM_NET server = zuCreateKNet(Stuck::Callback, port, &stuck);
  ASSERT_NE(nullptr, server);
  RawPeer p(port);
  ASSERT_TRUE(p.Send(Frame("forever")));
  while (!stuck.entered) usleep(1000);
  int64_t t0 = zu::test::MonotonicMs();
  zuDestroyKNet(server);
  int64_t spent = zu::test::MonotonicMs() - t0;
  EXPECT_GE(spent, 4500);  // the five seconds a callback is given
  EXPECT_LT(spent, 9000);
  EXPECT_TRUE(p.WaitClosed());
}

// Signals without SA_RESTART interrupt the transport's blocking calls.
void OnSignal(int) {}

TEST_F(KNetTransport, InterruptedCallsAreRetried) {
  if (zu::test::UnderEmulation())
    GTEST_SKIP() << "the emulator's own threads would be signalled as well";
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  ASSERT_EQ(0, sigaction(SIGUSR2, &sa, nullptr));

  Recorder crec;
  HKELM_NET client = zuCreateKNet(Recorder::Callback, -1, &crec);
  ASSERT_NE(nullptr, client);
  unsigned int cs = 0;
  ASSERT_EQ(1, zuNetConnect(client, Ip("127.0.0.1"), port, cs));

  // Every thread but this one and the signaller is hit about every 200 microseconds.
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  std::atomic<int> stop{0};
  std::thread pest([&] {
    const pid_t me = static_cast<pid_t>(syscall(SYS_gettid));
    while (!stop.load()) {
      if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
          pid_t tid = static_cast<pid_t>(atoi(e->d_name));
          if (tid > 0 && tid != self && tid != me) syscall(SYS_tgkill, getpid(), tid, SIGUSR2);
        }
        closedir(d);
      }
      usleep(200);
    }
  });

  const int kFrames = 16;
  std::vector<std::string> bodies;
  for (int i = 0; i < kFrames; ++i) {
    bodies.emplace_back((1 << 20) + i, '\0');
    for (size_t k = 0; k < bodies.back().size(); k += 997) bodies.back()[k] = static_cast<char>(i + k);
    ASSERT_EQ(1, zuNetSendMsg(client, cs, &bodies.back()[0], bodies.back().size()));
  }
  ASSERT_TRUE(rec.WaitCount(Event::kMsg, kFrames, 30000));
  // And back, written by the server's sending threads.
  unsigned int ss = LastOf(Event::kAccept).s;
  for (int i = 0; i < kFrames; ++i)
    ASSERT_EQ(1, zuNetSendMsg(server, ss, &bodies[i][0], bodies[i].size()));
  ASSERT_TRUE(crec.WaitCount(Event::kMsg, kFrames, 30000));
  stop = 1;
  pest.join();
  // A signal still pending on some thread must not end the process: ignoring the signal
  // discards it.
  signal(SIGUSR2, SIG_IGN);

  std::multiset<std::string> sent(bodies.begin(), bodies.end()), there, back;
  for (const Event& e : rec.Events())
    if (e.kind == Event::kMsg) there.insert(e.data);
  for (const Event& e : crec.Events())
    if (e.kind == Event::kMsg) back.insert(e.data);
  EXPECT_TRUE(sent == there);
  EXPECT_TRUE(sent == back);
  EXPECT_EQ(0u, rec.Count(Event::kClose));
  EXPECT_EQ(0u, crec.Count(Event::kClose));
  zuDestroyKNet(client);
}

TEST(KNetHandles, NullHandlesAreRefused) {
  char d[] = "x";
  unsigned int s = 7;
  int n = 0, t = 0;
  zuDestroyKNet(nullptr);
  zuNetSendWithNetSequence(nullptr, 1);
  EXPECT_EQ(0, zuNetSendMsg(nullptr, 1, d, 1));
  EXPECT_EQ(0, zuNetSendMsgSync(nullptr, 1, d, 1));
  EXPECT_EQ(0, zuNetSendMsgToAll(nullptr, d, 1));
  EXPECT_EQ(0, zuNetSendMsgToOther(nullptr, 1, d, 1));
  EXPECT_EQ(0, zuNetGetStatus(nullptr, 1, d, 16, n, t, 1));
  EXPECT_EQ(0, zuNetConnect(nullptr, 0, 1, s));
  EXPECT_EQ(7u, s);
  HKELM_NET h = zuCreateKNet(nullptr, -1, nullptr);
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(0, zuNetSendMsg(h, 1, nullptr, 1));
  EXPECT_EQ(0, zuNetSendMsgToAll(h, nullptr, 1));
  zuDestroyKNet(h);
}

class KNetDataLog : public zu::test::TempDirTest {};

TEST_F(KNetDataLog, ClientOnlyObjectsKeepACopyOfEverySentBody) {
  std::ofstream("KNetconfig") << "[Config1]\nIsSaveSendData=1\n";
  Recorder rec;
  int port = FreePort();
  HKELM_NET server = zuCreateKNet(Recorder::Callback, port, &rec);
  HKELM_NET client = zuCreateKNet(nullptr, -1, nullptr);
  ASSERT_NE(nullptr, server);
  ASSERT_NE(nullptr, client);
  unsigned int cs = 0;
  ASSERT_EQ(1, zuNetConnect(client, Ip("127.0.0.1"), port, cs));
  char body[] = "copy me";
  ASSERT_EQ(1, zuNetSendMsgSync(client, cs, body, 7));
  ASSERT_TRUE(rec.WaitCount(Event::kMsg, 1));
  unsigned int ss = rec.Events().back().s;
  ASSERT_EQ(1, zuNetSendMsgSync(server, ss, body, 4));  // a listening object keeps nothing

  std::vector<std::string> files;
  if (DIR* d = opendir("DataLog")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') files.push_back(e->d_name);
    closedir(d);
  }
  ASSERT_EQ(1u, files.size());
  EXPECT_NE(std::string::npos, files[0].find("-socket=" + std::to_string(cs)));
  std::ifstream in("DataLog/" + files[0], std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ("copy me", content);
  zuDestroyKNet(client);
  zuDestroyKNet(server);
}

}  // namespace

// A small frame reaches a peer at once: its head and body are not split across segments that
// wait for the peer's delayed acknowledgement (about 40 ms a frame on Linux).
TEST_F(KNetTransport, SmallFramesLeaveWithoutWaitingForAcknowledgements) {
  RawPeer p;
  unsigned int s = Accept(p);
  char body[] = "ping";
  std::vector<double> ms;
  for (int i = 0; i < 21; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(1, zuNetSendMsgSync(server, s, body, 4));
    std::string got;
    ASSERT_TRUE(p.RecvFrame(got));
    ASSERT_EQ("ping", got);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    // The peer answers like a real one, so its acknowledgements ride on replies or wait.
    ASSERT_TRUE(p.Send(Frame("pong")));
  }
  std::sort(ms.begin(), ms.end());
  EXPECT_LT(ms[ms.size() / 2], 20.0) << "median of " << ms.size() << " frames";
}
