#ifndef ZU_TESTS_KNET_KNETSERVERFIXTURE_H
#define ZU_TESTS_KNET_KNETSERVERFIXTURE_H

// A listening KNet object whose events a Recorder keeps, with the core settings put back after
// each test, for tests that reach those settings through the internal static library.

#include <gtest/gtest.h>

#include <vector>

#include "KNetTestUtil.h"
#include "network/ZuKNet.h"
#include "network/knet_linux/SelectServer.h"

namespace knettest {

class ServerTest : public ::testing::Test {
 protected:
  void Open() {
    port = FreePort();
    server = zuCreateKNet(Recorder::Callback, port, &rec);
    ASSERT_NE(nullptr, server);
  }
  void TearDown() override {
    if (server) zuDestroyKNet(server);
    zuknet::Settings() = saved;  // once no thread of the object reads them any more
  }
  // Connects p and answers the connection the object accepted for it.
  unsigned int Accept(RawPeer& p) {
    size_t before = rec.Count(Event::kAccept);
    EXPECT_TRUE(p.Open(port));
    EXPECT_TRUE(rec.WaitCount(Event::kAccept, before + 1));
    std::vector<Event> ev = rec.Events();
    for (auto it = ev.rbegin(); it != ev.rend(); ++it)
      if (it->kind == Event::kAccept) return it->s;
    return 0;
  }

  zuknet::CoreSettings saved = zuknet::Settings();
  int port = 0;
  Recorder rec;
  HKELM_NET server = nullptr;
};

}  // namespace knettest

#endif
