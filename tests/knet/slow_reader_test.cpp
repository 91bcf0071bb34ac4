// Peers that read, but slowly: what the application may hand KNet for them is bounded, per
// connection and for the whole process (a send over a bound fails at once), and neither rule
// meant for peers that read nothing ever ends a connection whose peer keeps reading.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "KNetServerFixture.h"
#include "KNetTestUtil.h"
#include "ZuWaitSupport.h"
#include "network/ZuKNet.h"
#include "network/knet_linux/SelectServer.h"
#include "network/knet_linux/KNetSendAccount.h"

using namespace knettest;

namespace {

class KNetSlowReader : public ServerTest {
 protected:
  // The peer: a process of its own that reads its connection at about bytesPerSec for readMs
  // (from fastAfterMs on as fast as it can), then reads nothing (until it is killed), and
  // reports through the pipe what it read.
  pid_t StartReader(RawPeer& p, long bytesPerSec, int readMs, int report, int fastAfterMs = -1) {
    pid_t child = fork();
    if (child != 0) return child;
    alarm(60);
    const int fd = p.Fd();
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const int64_t start = zu::test::MonotonicMs();
    uint64_t got = 0;
    static char buf[65536];
    for (;;) {
      const int64_t t = zu::test::MonotonicMs() - start;
      if (t >= readMs) break;
      if (fastAfterMs >= 0 && t >= fastAfterMs) {
        ssize_t r = recv(fd, buf, sizeof(buf), 0);
        if (r == 0) break;
        if (r > 0) got += static_cast<uint64_t>(r);
        else usleep(1000);
        continue;
      }
      // Paced: never ahead of the rate.
      const uint64_t allowed = static_cast<uint64_t>(bytesPerSec) * static_cast<uint64_t>(t) / 1000;
      if (got < allowed) {
        size_t want = std::min<uint64_t>(sizeof(buf), allowed - got);
        ssize_t r = recv(fd, buf, want, 0);
        if (r == 0) break;
        if (r > 0) got += static_cast<uint64_t>(r);
      }
      usleep(5000);
    }
    if (write(report, &got, sizeof(got)) != sizeof(got)) _exit(1);
    pause();
    _exit(0);
  }
};

// An application thread sends as fast as KNet accepts to a peer reading a steady 8 MB/s: sends
// over the bound fail at once, and the connection is never ended for holding too much. In the
// sanitized builds, whose sender may not outrun 8 MB/s on a busy machine, the peer reads 2 MB/s
// while the sender sends and then takes what is owed to it as fast as it can.
TEST_F(KNetSlowReader, SendsOverTheBoundAreRefusedAtOnceAndAReadingPeerIsNeverEnded) {
  zuknet::Settings().nMaxQueuedBytes = 4u << 20;
  Open();
  RawPeer peer;
  const unsigned int s = Accept(peer);
  int report[2];
  ASSERT_EQ(0, pipe(report));
  const bool slow = zu::test::UnderSanitizer();
  pid_t child = StartReader(peer, slow ? 2 << 20 : 8 << 20, 2500, report[1], slow ? 1500 : -1);
  ASSERT_GE(child, 0);
  std::string body(256 << 10, 's');
  uint64_t accepted = 0;
  int refused = 0;
  int64_t slowest = 0;
  const int64_t end = zu::test::MonotonicMs() + 1500;
  while (zu::test::MonotonicMs() < end) {
    const int64_t t0 = zu::test::MonotonicMs();
    if (zuNetSendMsg(server, s, &body[0], body.size())) {
      accepted += 8 + body.size();
    } else {
      ++refused;
      usleep(2000);
    }
    slowest = std::max(slowest, zu::test::MonotonicMs() - t0);
  }
  EXPECT_GT(refused, 0) << "the bound held nothing back";
  EXPECT_LT(slowest, 500) << "a send waited instead of failing at once";
  uint64_t got = 0;
  ASSERT_EQ(static_cast<ssize_t>(sizeof(got)), read(report[0], &got, sizeof(got)));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(report[0]);
  close(report[1]);
  EXPECT_EQ(0u, rec.Count(Event::kClose)) << "a peer that kept reading was ended";
  // A reading peer may be owed up to four times the bound; never more.
  EXPECT_GE(got + (16u << 20) + body.size() + 8, accepted) << "accepted more than the bound";
}

// A peer that reads a steady 400 KB/s for three times the stall
// bound is not ended; once it takes nothing for the bound, it is.
TEST_F(KNetSlowReader, OnlyAPeerThatTakesNothingForTheBoundIsEnded) {
  zuknet::Settings().nStallCloseMs = 1000;
  Open();
  RawPeer peer;
  const unsigned int s = Accept(peer);
  std::string body(256 << 10, 'w');
  for (int i = 0; i < 24; ++i) ASSERT_EQ(1, zuNetSendMsg(server, s, &body[0], body.size())) << i;
  int report[2];
  ASSERT_EQ(0, pipe(report));
  pid_t child = StartReader(peer, 400000, 3000, report[1]);
  ASSERT_GE(child, 0);
  uint64_t got = 0;
  ASSERT_EQ(static_cast<ssize_t>(sizeof(got)), read(report[0], &got, sizeof(got)));
  const int64_t stopped = zu::test::MonotonicMs();
  EXPECT_EQ(0u, rec.Count(Event::kClose)) << "ended while reading " << got << " bytes";
  EXPECT_GT(got, 100000u);
  EXPECT_TRUE(rec.WaitCount(Event::kClose, 1, 5000)) << "a peer that took nothing was kept";
  EXPECT_GE(zu::test::MonotonicMs() - stopped, 500) << "ended before the bound";
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(report[0]);
  close(report[1]);
}

// Many peers, all read by one process of their own at about 3 MB/s each, far slower than the
// application sends 256 KiB bodies as fast as KNet takes them, to all of them at once or to
// each in turn:
// the process's budget refuses sends before memory grows with the peers' backlog, no peer is
// ended for what it was sent, and sends are taken again as the peers read.
TEST_F(KNetSlowReader, SendsToManySlowReadersAreRefusedAtTheProcessBudget) {
  const bool rss = !zu::test::UnderSanitizer();
  const uint64_t kBudget = 8u << 20;
  zuknet::Settings().nProcessSendBytes = kBudget;
  Open();
  const int kPeers = 8;
  std::vector<RawPeer> peers(kPeers);
  std::vector<unsigned int> sockets;
  for (RawPeer& p : peers) {
    p.SetRecvBuf(32 << 10);
    sockets.push_back(Accept(p));
  }
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(60);
    static char buf[65536];
    for (;;) {  // about 3 MB/s for each peer, until killed
      for (RawPeer& p : peers) {
        ssize_t r = recv(p.Fd(), buf, sizeof(buf), MSG_DONTWAIT);
        (void)r;
      }
      usleep(20000);
    }
  }
  std::string body(256 << 10, 'b');
  struct Mode {
    const char* name;
    bool toAll;
  } modes[] = {{"to all", true}, {"to each", false}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    const long long before = zu::test::RssBytes();
    long long most = 0;
    int sends = 0;
    bool refused = false;
    for (; sends < 120 && !refused; ++sends) {
      if (m.toAll) {
        refused = zuNetSendMsgToAll(server, &body[0], body.size()) == 0;
      } else {
        for (unsigned int s : sockets)
          refused = refused || zuNetSendMsg(server, s, &body[0], body.size()) == 0;
      }
      most = std::max(most, zu::test::RssBytes() - before);
    }
    EXPECT_TRUE(refused) << "nothing was refused after " << sends << " sends";
    EXPECT_LE(zuknet::CSendAccount::ProcessOwed(), kBudget);
    if (rss) EXPECT_LT(most, 48ll << 20) << "memory grew with what the peers owe";
    // The peers read: sends are taken again.
    EXPECT_TRUE(zu::test::WaitFor(
        [&] {
          return m.toAll ? zuNetSendMsgToAll(server, &body[0], body.size()) == 1
                         : zuNetSendMsg(server, sockets[0], &body[0], body.size()) == 1;
        },
        10000));
  }
  EXPECT_EQ(0u, rec.Count(Event::kClose)) << "a peer that kept reading was ended";
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

}  // namespace
