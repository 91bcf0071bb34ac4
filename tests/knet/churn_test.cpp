// Connections that come and go as fast as a peer can open them, each with a request that is
// answered: the records of closed connections are let go while their last messages and
// replies still hold them.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "KNetTestUtil.h"
#include "ZuWaitSupport.h"
#include "network/ZuKNet.h"

using namespace knettest;

namespace {

struct Device {
  std::atomic<HKELM_NET> server{nullptr};  // set once the object exists
  std::atomic<int> requests{0};
  std::atomic<int> closes{0};
  static void On(unsigned long, unsigned int s, char* p, unsigned long n, void* inv) {
    Device* d = static_cast<Device*>(inv);
    if (p == nullptr) {
      if (n == 0) d->closes.fetch_add(1);
      return;
    }
    d->requests.fetch_add(1);
    zuNetSendMsg(d->server.load(), s, const_cast<char*>("answer"), 6);
  }
};

TEST(KNetChurn, ADeviceSurvivesThousandsOfConnectionsOpenedAndClosedByAPeer) {
  Device dev;
  const int port = FreePort();
  dev.server.store(zuCreateKNet(Device::On, port, &dev));
  ASSERT_NE(nullptr, dev.server.load());

  // The peer: a process of its own that opens a connection, sends a request and closes it
  // again, four connections at a time, without waiting for the answers.
  const int kCycles = 2500;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(60);  // never outlives a device that fell over
    const std::string req = Frame("request");
    int failed = 0;
    for (int i = 0; i < kCycles; i += 4) {
      RawPeer p[4];
      for (RawPeer& one : p) failed += !(one.Open(port) && one.Send(req));
    }
    _exit(failed > kCycles / 10 ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The device is still there and answers a new peer once the backlog is delivered.
  RawPeer probe;
  ASSERT_TRUE(probe.Open(port));
  ASSERT_TRUE(probe.Send(Frame("ping")));
  std::string body;
  EXPECT_TRUE(probe.RecvFrame(body, 30000));
  EXPECT_EQ("answer", body);
  EXPECT_GT(dev.requests.load(), kCycles / 2);
  zuDestroyKNet(dev.server.load());
}

}  // namespace
