// Two processes on loopback: this test as the central side (a client network opened at run
// time) and the peer program as the device (a server network from its own config.xml).

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SdkTestUtil.h"
#include "ZuTestSupport.h"
#include "raz/VID_IDE_SDK.h"
#include "types/CommonObj.h"

namespace {

using sdktest::WaitFor;

// Reads an int by key and folds failure into the value: a null object or a missing key gives -1.
// The "v" values sent in this file are 0 or more, so a lost field shows up as a plain mismatch in
// the expectations.
int IntOf(void* obj, const char* key) {
  unsigned type = 0, len = 0;
  int v = -1;
  if (obj == nullptr || GetValueByKey(obj, key, &type, &v, &len) != ZU_ErrSuccess) return -1;
  return v;
}

// What the callbacks have seen, shared between them and the test body; both sides take `lock`
// before touching the other fields.
struct Seen {
  std::mutex lock;
  std::vector<int> added;
  std::vector<int> removed;
  int keepAlive = 0;
  tagNetDataType keepAliveType = NETDATA_TYPE_MAX;
  std::map<std::string, int> laterReplies;  // id -> value
  // A multiset keeps repeats, so a notice delivered twice raises the size; a set would hide it.
  std::multiset<int> ticks;
};
// The callbacks are registered with a null user pointer and reach the fixture's record through
// this global. It is set before they are registered and cleared only after VAZ_UVE_UnInit, because
// a callback that ran in between with null here would crash.
Seen* g_seen = nullptr;

// Registered for both connection commands; whatever is not ADDCONN is taken as a removal.
ZuErr OnConn(const char* command, void*, tagNetDataType, tagNetTransferData, tagRAZConnHndl conn,
             void*) {
  std::lock_guard<std::mutex> g(g_seen->lock);
  if (strcmp(command, RAZ_EVENT_COMMAND_ADDCONN) == 0) {
    g_seen->added.push_back(conn.number);
  } else {
    g_seen->removed.push_back(conn.number);
  }
  return ZU_ErrSuccess;
}

ZuErr OnKeepAlive(const char*, void*, tagNetDataType type, tagNetTransferData, tagRAZConnHndl,
                  void*) {
  std::lock_guard<std::mutex> g(g_seen->lock);
  ++g_seen->keepAlive;
  g_seen->keepAliveType = type;
  return ZU_ErrSuccess;
}

ZuErr OnLaterReply(const char*, void* data, tagNetDataType, tagNetTransferData transfer,
                   tagRAZConnHndl, void*) {
  std::lock_guard<std::mutex> g(g_seen->lock);
  // A std::string cannot be built from a null pointer, so a reply without an id is filed under
  // "(none)".
  g_seen->laterReplies[transfer.szMsgID != nullptr ? transfer.szMsgID : "(none)"] =
      IntOf(data, "v");
  return ZU_ErrSuccess;
}

ZuErr OnTick(const char*, void* data, tagNetDataType, tagNetTransferData, tagRAZConnHndl,
             void*) {
  std::lock_guard<std::mutex> g(g_seen->lock);
  g_seen->ticks.insert(IntOf(data, "seq"));
  return ZU_ErrSuccess;
}

class SdkExchangeTest : public zu::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    g_seen = &seen;
    peer.reset(new sdktest::Peer(Path("peer"), 0));
    ASSERT_TRUE(peer->StartOnFreePort());
    port = peer->Port();
    ASSERT_NE(VAZ_UVE_Init(0, 0, nullptr), 0);
    // The callbacks are in place before the network is opened. WaitConnection(0) depends on the
    // first connect event, and a registration made later could miss it.
    VID_IDE_RegisterCommandCB(RAZ_EVENT_COMMAND_ADDCONN, OnConn, nullptr);
    VID_IDE_RegisterCommandCB(RAZ_EVENT_COMMAND_DELCONN, OnConn, nullptr);
    VID_IDE_RegisterCommandCB("VID_IDE_KeepAlive", OnKeepAlive, nullptr);
    VID_IDE_RegisterCommandCB("TEST_LaterReply", OnLaterReply, nullptr);
    VID_IDE_RegisterCommandCB2("TEST_Tick", OnTick, nullptr);
    ASSERT_EQ(VAZ_UVE_Start(), 1);
    ASSERT_EQ(VAZ_UVE_StartNetWork("127.0.0.1", port, TYPE_CLIENT), ZU_ErrSuccess);
    conn = WaitConnection(0);
    ASSERT_GE(conn.number, 0);
  }
  void TearDown() override {
    // The SDK ends first, while g_seen still points at the record, so callbacks raised during the
    // shutdown have somewhere to write.
    VAZ_UVE_UnInit();
    peer.reset();
    g_seen = nullptr;
    TempDirTest::TearDown();
  }
  // The connection announced after the first `known` ones.
  tagRAZConnHndl WaitConnection(size_t known) {
    // Stays at -1 if no further connection is announced within 20 s, which the callers check for.
    // With known = 1 the wait needs two entries in `added` and returns added[1].
    tagRAZConnHndl h = {-1};
    WaitFor([&] {
      std::lock_guard<std::mutex> g(seen.lock);
      if (seen.added.size() <= known) return false;
      h.number = seen.added[known];
      return true;
    }, 20000);
    return h;
  }
  // Echo round trip: the value echoed and the pid of the peer that answered.
  ZuErr Echo(tagRAZConnHndl h, int v, int* echoed, int* pid) {
    HCommonObj obj = nullptr;
    CreateCommonObj(&obj);
    AddKeyValue(obj, "v", DC_TYPE_INT, &v, 1);
    char cmd[32] = {0};
    void* reply = nullptr;
    tagNetDataType type = NETDATA_TYPE_MAX;
    ZuErr r = VID_IDE_SendSyncMsg(h, "TEST_Echo", NETDATA_TYPE_RAZ_PROTOCOL, obj,
                                  MSG_CATEGORY_REQUEST, cmd, &reply, &type);
    // Freed before the result is looked at, so the early return below does not leak it. On failure
    // the outputs keep the caller's values and no reply is read or released.
    DestroyCommonObj(obj);
    if (r != ZU_ErrSuccess) return r;
    EXPECT_STREQ(cmd, "TEST_EchoReply");
    EXPECT_EQ(type, NETDATA_TYPE_RAZ_PROTOCOL);
    *echoed = IntOf(reply, "v");
    *pid = IntOf(reply, "peer_pid");
    // The reply must not be read after this call, so both ints are copied out first.
    VID_IDE_ReleaseFeedBackNetData(reply, type);
    return r;
  }

  Seen seen;
  int port = 0;
  std::unique_ptr<sdktest::Peer> peer;
  tagRAZConnHndl conn = {-1};
};

TEST_F(SdkExchangeTest, SynchronousRequestsFromSeveralThreadsGetTheirOwnReplies) {
  tagRAZConnInfo info;
  ASSERT_EQ(VID_IDE_GetConnInfo(conn, &info), ZU_ErrSuccess);
  EXPECT_EQ(info.emType, TYPE_CLIENT);
  EXPECT_EQ(info.nPort, port);
  EXPECT_STREQ(info.szDstIp, "127.0.0.1");
  EXPECT_STREQ(info.szSrcIp, "0.0.0.0");

  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // The threads use 0-9, 100-109, 200-209 and 300-309. No two requests carry the same value,
        // so a reply handed to the wrong waiting thread is noticed.
        int v = t * 100 + i, echoed = -1, pid = -1;
        ZuErr r = Echo(conn, v, &echoed, &pid);
        EXPECT_EQ(r, ZU_ErrSuccess);
        EXPECT_EQ(echoed, v);
        EXPECT_EQ(pid, static_cast<int>(peer->Pid()));
        good += r == ZU_ErrSuccess && echoed == v;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good, 40);
}

TEST_F(SdkExchangeTest, ServicesOfAForwardingToolAreListed) {
  VID_IdeWorkAddr* list = nullptr;
  int count = -1;
  ASSERT_EQ(VID_IDE_GetAllVirServ(conn, &list, &count), ZU_ErrSuccess);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(list[0].enType, TYPE_SERVER);
  EXPECT_STREQ(list[0].szIP, "127.0.0.1");  // the tool's own address
  EXPECT_EQ(list[0].port, 9001);
  EXPECT_STREQ(list[0].szServiceType, "video");
  EXPECT_EQ(list[1].port, 9002);
  EXPECT_EQ(strlen(list[1].szServiceType), 39u);  // cut to the field
  VID_IDE_PutAllVirServList(list);
  tagRAZConnHndl unknown = {conn.number + 1000};
  EXPECT_EQ(VID_IDE_GetAllVirServ(unknown, &list, &count), ZU_ErrNotExist);
  // `list` still held the pointer released above; null here shows that the failing call reset it.
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(VID_IDE_GetAllVirServ(conn, nullptr, &count), ZU_ErrParamerErr);
}

TEST_F(SdkExchangeTest, LaterRepliesCarryTheRequestIds) {
  const int kCount = 30;
  for (int i = 0; i < kCount; ++i) {
    HCommonObj obj = nullptr;
    CreateCommonObj(&obj);
    AddKeyValue(obj, "v", DC_TYPE_INT, &i, 1);
    std::string id = "later-" + std::to_string(i);
    // t only borrows the text of `id`, which therefore has to outlive the send. The call does not
    // wait for the answer: OnLaterReply files it under this id, so the order of arrival does not
    // matter.
    tagNetTransferData t = {id.c_str()};
    ASSERT_EQ(VID_IDE_SendMsgEx(conn, "TEST_Later", NETDATA_TYPE_RAZ_PROTOCOL, obj,
                                MSG_CATEGORY_REQUEST, t),
              ZU_ErrSuccess);
    DestroyCommonObj(obj);
  }
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(seen.lock);
    return seen.laterReplies.size() == static_cast<size_t>(kCount);
  }, 15000));
  std::lock_guard<std::mutex> g(seen.lock);
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(seen.laterReplies["later-" + std::to_string(i)], i) << i;
  }
}

TEST_F(SdkExchangeTest, EveryNoticeOfABurstArrives) {
  HCommonObj obj = nullptr;
  CreateCommonObj(&obj);
  int count = 300;
  AddKeyValue(obj, "count", DC_TYPE_INT, &count, 1);
  ASSERT_EQ(VID_IDE_SendMsg(conn, "TEST_Burst", NETDATA_TYPE_COMMON, obj, MSG_CATEGORY_NOTICE),
            ZU_ErrSuccess);
  DestroyCommonObj(obj);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(seen.lock);
    // >= ends the wait even when a repeat pushes the size past 300; the exact checks follow. One
    // repeated seq among 300 ticks would leave 299 distinct values.
    return seen.ticks.size() >= static_cast<size_t>(count);
  }, 20000));
  std::lock_guard<std::mutex> g(seen.lock);
  EXPECT_EQ(seen.ticks.size(), static_cast<size_t>(count));  // each once, in whatever order
  EXPECT_EQ(std::set<int>(seen.ticks.begin(), seen.ticks.end()).size(),
            static_cast<size_t>(count));
}

TEST_F(SdkExchangeTest, KeepAliveNoticesArriveEveryFewSeconds) {
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(seen.lock);
    return seen.keepAlive >= 1;
  }, 8000));
  std::lock_guard<std::mutex> g(seen.lock);
  EXPECT_EQ(seen.keepAliveType, NETDATA_TYPE_RAZ_PROTOCOL);
}

TEST_F(SdkExchangeTest, LargeMessageArrivesWhole) {
  const unsigned kSize = 6u * 1024 * 1024;  // past the 4 MiB a frame may have unsplit
  std::vector<unsigned char> blob(kSize);
  unsigned sum = 0;
  for (unsigned i = 0; i < kSize; ++i) {
    // The product wraps at 32 bits and its top byte is kept: i = 1 gives 0x9E and i = 2 gives
    // 0x3C.
    blob[i] = static_cast<unsigned char>((i * 2654435761u) >> 24);
    // Multiplying the old sum by 31 makes order count as well as content: the first bytes 0, 158,
    // 60 give 0, 158, 4958. The mask keeps 31 bits so that the result fits the int that IntOf
    // returns.
    sum = (sum * 31u + blob[i]) & 0x7fffffffu;
  }
  HCommonObj obj = nullptr;
  CreateCommonObj(&obj);
  unsigned char* p = blob.data();
  ASSERT_EQ(AddKeyValue(obj, "blob", DC_TYPE_BINARY, &p, kSize), ZU_ErrSuccess);
  void* reply = nullptr;
  tagNetDataType type = NETDATA_TYPE_MAX;
  ASSERT_EQ(VID_IDE_SendSyncMsgEx(conn, "TEST_Size", NETDATA_TYPE_RAZ_PROTOCOL, obj,
                                  MSG_CATEGORY_REQUEST, nullptr, &reply, &type, 60),
            ZU_ErrSuccess);
  DestroyCommonObj(obj);
  EXPECT_EQ(IntOf(reply, "size"), static_cast<int>(kSize));
  EXPECT_EQ(IntOf(reply, "sum"), static_cast<int>(sum));
  VID_IDE_ReleaseFeedBackNetData(reply, type);
}

TEST_F(SdkExchangeTest, ClientReconnectsAfterThePeerRestarts) {
  int echoed = -1, pid = -1;
  ASSERT_EQ(Echo(conn, 1, &echoed, &pid), ZU_ErrSuccess);
  int firstPid = pid;

  // SIGKILL gives the peer no chance to end its networks, so this side has to notice the loss from
  // the connection itself.
  peer->Stop(SIGKILL);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(seen.lock);
    return seen.removed.size() == 1;
  }, 10000));
  {
    std::lock_guard<std::mutex> g(seen.lock);
    EXPECT_EQ(seen.removed[0], conn.number);
  }
  // The close event is raised while the record still answers (so the event's own handler
  // can read it); the record goes right after the handlers return.
  tagRAZConnInfo info;
  EXPECT_TRUE(WaitFor([&] { return VID_IDE_GetConnInfo(conn, &info) == ZU_ErrNotExist; }, 5000));
  EXPECT_EQ(Echo(conn, 2, &echoed, &pid), ZU_ErrNotExist);

  // The port must be the old one: the client network was not closed and reconnects to the address
  // it was opened with.
  peer.reset(new sdktest::Peer(Path("peer"), port));
  ASSERT_TRUE(peer->Start());
  // One connection was announced before the restart, so this waits for the second entry.
  tagRAZConnHndl again = WaitConnection(1);
  ASSERT_GE(again.number, 0);
  EXPECT_NE(again.number, conn.number);
  ASSERT_EQ(Echo(again, 3, &echoed, &pid), ZU_ErrSuccess);
  EXPECT_EQ(echoed, 3);
  EXPECT_EQ(pid, static_cast<int>(peer->Pid()));
  EXPECT_NE(pid, firstPid);
}

TEST_F(SdkExchangeTest, PeerEndingCleanlyIsReportedOnce) {
  EXPECT_EQ(peer->Stop(SIGTERM), 0);  // the peer's End and UnInit with a live connection
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(seen.lock);
    return seen.removed.size() == 1;
  }, 10000));
  // The wait above ends at the first report; this pause gives a second one time to show up before
  // the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::lock_guard<std::mutex> g(seen.lock);
  EXPECT_EQ(seen.removed.size(), 1u);
}

}  // namespace
