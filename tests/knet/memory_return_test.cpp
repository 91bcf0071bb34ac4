// Memory after bursts of large bodies, received and sent: once the burst is over and the
// blocks kept for reuse have had their time (and within their bound), the process is back
// near where it started.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "KNetTestUtil.h"
#include "ZuWaitSupport.h"
#include "network/ZuKNet.h"
#include "network/knet_linux/SelectServer.h"

using namespace knettest;

namespace {

using zu::test::RssBytes;
using zu::test::UnderSanitizer;

struct Counter {
  std::atomic<int> msgs{0};
  std::atomic<unsigned int> last{0};
  std::atomic<int> slowMs{0};  // a slow application: each delivery takes this long
  static void On(unsigned long, unsigned int s, char* p, unsigned long, void* inv) {
    Counter* c = static_cast<Counter*>(inv);
    if (p != nullptr) {
      if (c->slowMs.load() > 0) usleep(static_cast<useconds_t>(c->slowMs.load()) * 1000);
      c->msgs.fetch_add(1);
    } else {
      c->last.store(s);
    }
  }
};

class KNetMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    if (UnderSanitizer()) GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine";
    zuknet::Settings().nSpareKeepMs = 300;
    port = FreePort();
    server = zuCreateKNet(Counter::On, port, &count);
    ASSERT_NE(nullptr, server);
  }
  void TearDown() override {
    if (server) zuDestroyKNet(server);
    zuknet::Settings() = saved;
  }
  // Waits for the resident set to come back within slack of where it was.
  void ExpectReturned(long long before, const char* what) {
    const long long kSlack = 12ll << 20;
    long long now = 0;
    bool back = zu::test::WaitFor(
        [&] {
          now = RssBytes();
          return now - before < kSlack;
        },
        5000);
    EXPECT_TRUE(back) << what << ": " << (now - before) / 1048576 << " MB still held";
  }
  zuknet::CoreSettings saved = zuknet::Settings();
  Counter count;
  int port = 0;
  HKELM_NET server = nullptr;
};

TEST_F(KNetMemory, BurstsOfTheLargestBodiesReceivedAreGivenBack) {
  // The peer: a process of its own sending two bursts of three 30 MB bodies, the second once
  // the first has been delivered.
  int go[2];
  ASSERT_EQ(0, pipe(go));
  RawPeer peer;
  ASSERT_TRUE(peer.Open(port));
  ASSERT_TRUE(zu::test::WaitFor([&] { return count.last.load() != 0; }, 5000));
  const long long before = RssBytes();
  const int fd = peer.Fd();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(60);
    close(go[1]);
    std::string frame = Frame(std::string(ZU_KNET_MAX_BODY, 'b'));
    for (int burst = 0; burst < 2; ++burst) {
      char c;
      if (burst > 0 && read(go[0], &c, 1) != 1) _exit(1);
      for (int i = 0; i < 3; ++i) {
        size_t done = 0;
        while (done < frame.size()) {
          ssize_t r = send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
          if (r <= 0) _exit(1);
          done += static_cast<size_t>(r);
        }
      }
    }
    _exit(0);
  }
  close(go[0]);
  peer.Close();
  ASSERT_TRUE(zu::test::WaitFor([&] { return count.msgs.load() == 3; }, 30000));
  ExpectReturned(before, "after the first burst");
  ASSERT_EQ(1, write(go[1], "g", 1));
  close(go[1]);
  ASSERT_TRUE(zu::test::WaitFor([&] { return count.msgs.load() == 6; }, 30000));
  ExpectReturned(before, "after the second burst");
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(KNetMemory, OutputHeldBackByASlowPeerIsGivenBackOnceWritten) {
  int done[2];
  ASSERT_EQ(0, pipe(done));
  RawPeer peer;
  peer.SetRecvBuf(65536);
  ASSERT_TRUE(peer.Open(port));
  ASSERT_TRUE(zu::test::WaitFor([&] { return count.last.load() != 0; }, 5000));
  const unsigned int s = count.last.load();
  const long long before = RssBytes();
  const int kSends = 40;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Reads nothing for a while, so the output backs up, then everything.
    alarm(60);
    close(done[0]);
    usleep(500000);
    int got = 0;  // on the parent's connection, shared across the fork
    while (got < kSends) {
      char head[8];
      size_t n = 0;
      while (n < 8) {
        ssize_t r = recv(peer.Fd(), head + n, 8 - n, 0);
        if (r <= 0) _exit(1);
        n += static_cast<size_t>(r);
      }
      std::string b(1 << 20, '\0');
      n = 0;
      while (n < b.size()) {
        ssize_t r = recv(peer.Fd(), &b[n], b.size() - n, 0);
        if (r <= 0) _exit(1);
        n += static_cast<size_t>(r);
      }
      ++got;
    }
    _exit(write(done[1], "d", 1) == 1 ? 0 : 1);
  }
  close(done[1]);
  std::string body(1 << 20, 'o');
  for (int i = 0; i < kSends; ++i) ASSERT_EQ(1, zuNetSendMsg(server, s, &body[0], body.size())) << i;
  char c;
  ASSERT_EQ(1, read(done[0], &c, 1)) << "the peer did not get everything";
  close(done[0]);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ExpectReturned(before, "after the output was written");
}

// Many bodies just below the size of the receive buffers kept for reuse wait for a slow
// application at once, on several connections: once delivered, only a bounded total of their
// buffers stays.
TEST_F(KNetMemory, ReceiveBuffersKeptForReuseAreBoundedInBytes) {
  const int kConns = 8, kEach = 12;
  count.slowMs = 10;
  const size_t kBody = 900 << 10;
  std::vector<RawPeer> peers(kConns);
  for (RawPeer& p : peers) ASSERT_TRUE(p.Open(port));
  ASSERT_TRUE(zu::test::WaitFor([&] { return count.last.load() != 0; }, 5000));
  const long long before = RssBytes();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(60);
    std::string frames;
    for (int i = 0; i < kEach; ++i) frames += Frame(std::string(kBody, 'k'));
    for (RawPeer& p : peers) fcntl(p.Fd(), F_SETFL, fcntl(p.Fd(), F_GETFL) | O_NONBLOCK);
    std::vector<size_t> done(kConns, 0);
    for (bool more = true; more;) {
      more = false;
      for (int c = 0; c < kConns; ++c) {
        if (done[c] == frames.size()) continue;
        ssize_t r = send(peers[c].Fd(), frames.data() + done[c], frames.size() - done[c], MSG_NOSIGNAL);
        if (r > 0) done[c] += static_cast<size_t>(r);
        else if (r < 0 && errno != EAGAIN) _exit(1);
        more = more || done[c] < frames.size();
      }
      usleep(1000);
    }
    _exit(0);
  }
  ASSERT_TRUE(zu::test::WaitFor([&] { return count.msgs.load() == kConns * kEach; }, 30000));
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ExpectReturned(before, "after the bodies were delivered");
}

}  // namespace
