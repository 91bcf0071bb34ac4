// One network endpoint on its own (built from the SDK's internal sources): its status rules,
// sends before and after its transport exists, and connection removals reported once when
// End races the connections' closes.

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "NetWork/NetWork.h"
#include "NetWorkManager/CommandPro.h"
#include "SdkTestUtil.h"
#include "types/CommonObj.h"

namespace {

using VID_IDEWORK_HH::CNetWork;
using sdktest::WaitFor;

// Counts kept per handle number instead of flags, so a connection reported twice shows up as 2.
// The callbacks can run on several threads at once, so each takes the lock before touching a map.
struct Events {
  std::mutex lock;
  std::map<int, int> conn;     // handle -> EVENT_CONN count
  std::map<int, int> close;    // handle -> EVENT_CLOSE count
  std::map<int, int> delconn;  // handle -> DELCONN notices
};

// `param` is the Events pointer handed to Init. Any event other than EVENT_CONN is counted as a
// close.
void OnEvent(VID_IDEWORK_HH::EVENT_TYPE event, tagRAZConnHndl h, void* param, CNetWork*) {
  Events* e = static_cast<Events*>(param);
  std::lock_guard<std::mutex> g(e->lock);
  (event == VID_IDEWORK_HH::EVENT_CONN ? e->conn : e->close)[h.number]++;
}

ZuErr OnDel(const char*, void*, tagNetDataType, tagNetTransferData, tagRAZConnHndl h,
            void* user) {
  Events* e = static_cast<Events*>(user);
  {
    // The lock is dropped before the sleep below, so a slow notice does not hold up the other
    // callbacks.
    std::lock_guard<std::mutex> g(e->lock);
    e->delconn[h.number]++;
  }
  // A slow notice keeps End reporting while the connections close.
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  return ZU_ErrSuccess;
}

TEST(NetWorkTest, StatusRulesAndSendsWithoutATransport) {
  CCommandPro registry;
  registry.Init();
  Events events;
  HCommonObj obj = nullptr;
  CreateCommonObj(&obj);
  tagRAZConnHndl h = {0};

  // Never initialised, or refused: sends are refused, nothing is dereferenced.
  CNetWork idle(&registry, TYPE_SERVER, "127.0.0.1", 70000, "desc", nullptr);
  // Ports are 16 bits wide, so 70000 is over the 65535 limit and Init fails. The next two checks
  // then run against a network whose Init was refused.
  EXPECT_FALSE(idle.Init(OnEvent, &events));  // no such port
  EXPECT_EQ(idle.SendMsg(h, NETDATA_TYPE_RAZ_PROTOCOL, obj, "X", MSG_CATEGORY_NOTICE, nullptr),
            ZU_ErrRefused);
  EXPECT_EQ(idle.Start(), ZU_UnInit);
  CNetWork noCallback(&registry, TYPE_SERVER, "127.0.0.1", sdktest::FreePort(), nullptr, nullptr);
  // The port is valid here, so a refusal can only come from the missing callback or, in the next
  // call, the missing parameter.
  EXPECT_FALSE(noCallback.Init(nullptr, &events));
  EXPECT_FALSE(noCallback.Init(OnEvent, nullptr));

  CNetWork net(&registry, TYPE_SERVER, "127.0.0.1", sdktest::FreePort(), "a description",
               "video");
  ASSERT_TRUE(net.Init(OnEvent, &events));
  EXPECT_TRUE(net.Init(OnEvent, &events));  // already initialised
  EXPECT_STREQ(net.GetDesc(), "a description");
  EXPECT_STREQ(net.GetNetWorkAddr().szServiceType, "video");
  // Both outputs start with values that cannot be a real answer, which proves that GetConnHndls
  // writes null and 0 when there are no connections.
  tagRAZConnHndl* list = reinterpret_cast<tagRAZConnHndl*>(1);
  int count = -1;
  EXPECT_EQ(net.GetConnHndls(&list, &count), ZU_ErrSuccess);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(net.GetCONNStatus(), VID_IDEWORK_HH::STATUS_NOCONN);
  // Once initialised, the send gets as far as looking for the handle, hence a different error from
  // the ZU_ErrRefused of the idle network.
  EXPECT_EQ(net.SendMsg(h, NETDATA_TYPE_RAZ_PROTOCOL, obj, "X", MSG_CATEGORY_NOTICE, nullptr),
            ZU_ErrNoResources);  // no such connection
  EXPECT_EQ(net.SendSyncMsg(h, NETDATA_TYPE_RAZ_PROTOCOL, obj, "X", MSG_CATEGORY_REQUEST,
                            nullptr, nullptr, nullptr, -1),
            ZU_ErrParamerErr);
  EXPECT_EQ(net.ReleaseFeedBackNetData(nullptr, NETDATA_TYPE_MAX), ZU_ErrVersionNotSupport);
  EXPECT_EQ(net.Start(), ZU_ErrSuccess);
  EXPECT_EQ(net.Start(), ZU_ErrSuccess);
  net.End();
  EXPECT_EQ(net.Start(), ZU_UnInit);  // an ended network stays ended

  net.UnInit();
  // After UnInit the same send is refused outright again, no longer answered with
  // ZU_ErrNoResources.
  EXPECT_EQ(net.SendMsg(h, NETDATA_TYPE_RAZ_PROTOCOL, obj, "X", MSG_CATEGORY_NOTICE, nullptr),
            ZU_ErrRefused);
  tagNetTransferData t = {"id"};
  EXPECT_EQ(net.SendMsgFeedBack(h, NETDATA_TYPE_RAZ_PROTOCOL, obj, "X", t,
                                MSG_CATEGORY_DATAFEEDBACK),
            ZU_ErrRefused);
  EXPECT_EQ(net.SendSyncMsg(h, NETDATA_TYPE_RAZ_PROTOCOL, obj, "X", MSG_CATEGORY_REQUEST,
                            nullptr, nullptr, nullptr, 5),
            ZU_ErrRefused);
  EXPECT_EQ(net.GetServerSocket(), static_cast<unsigned>(-1));
  EXPECT_EQ(net.ConnectServer("127.0.0.1", 1), 0);
  DestroyCommonObj(obj);
}

TEST(NetWorkTest, EndRacingClosesReportsEachConnectionOnce) {
  CCommandPro registry;
  registry.Init();
  Events events;
  // Server and clients share this registry, so removal notices from both ends of a connection land
  // in the same Events.
  registry.InsertCommandCB(RAZ_EVENT_COMMAND_DELCONN, OnDel, &events, 0);
  const int kRounds = 10, kClients = 4;
  for (int round = 0; round < kRounds; ++round) {
    int port = sdktest::FreePort();
    CNetWork server(&registry, TYPE_SERVER, "127.0.0.1", port, nullptr, nullptr);
    ASSERT_TRUE(server.Init(OnEvent, &events));
    ASSERT_EQ(server.Start(), ZU_ErrSuccess);
    std::vector<std::unique_ptr<CNetWork>> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back(new CNetWork(&registry, TYPE_CLIENT, "127.0.0.1", port, nullptr,
                                        nullptr));
      ASSERT_TRUE(clients.back()->Init(OnEvent, &events));
    }
    // All four connections must exist on the server before the race starts, or the totals below
    // would fall short. The caller owns the returned array and frees it on each poll.
    ASSERT_TRUE(WaitFor([&] {
      tagRAZConnHndl* list = nullptr;
      int count = 0;
      server.GetConnHndls(&list, &count);
      delete[] list;
      return count == kClients;
    }, 10000));
    // Clients close while the server ends: every server-side connection is reported once.
    std::thread closer([&] { clients.clear(); });
    server.End();
    // The thread uses `clients` by reference, so it must finish before the round's locals go away.
    closer.join();
    // Leaves time for late notices to be counted before UnInit.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.UnInit();
  }
  std::lock_guard<std::mutex> g(events.lock);
  // 10 rounds of 4 clients, with a handle at each end, make 80. A handle number used twice would
  // shrink the map and raise its count to 2.
  EXPECT_EQ(events.conn.size(), static_cast<size_t>(kRounds * kClients * 2));
  for (const auto& c : events.conn) {
    EXPECT_EQ(c.second, 1) << c.first;
    // Indexing a missing handle yields 0, so a close that was never reported fails here too.
    EXPECT_EQ(events.close[c.first], 1) << c.first;
    EXPECT_EQ(events.delconn[c.first], 1) << c.first;
  }
}

}  // namespace
