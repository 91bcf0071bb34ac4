// The SDK's function interface in one process: answers without a network SDK, config.xml
// records, and command dispatch between networks of one manager over loopback.

#include <gtest/gtest.h>
#include <dirent.h>
#include <string.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "SdkTestUtil.h"
#include "ZuForkPeer.h"
#include "ZuTestSupport.h"
#include "raz/VID_IDE_SDK.h"
#include "types/CommonObj.h"

namespace {

using sdktest::WaitFor;

// Clearing the whole record leaves the unset text fields empty. The copy stops one byte short of
// the field, so the last zero stays as the terminator even for an address that is too long.
VID_IdeWorkAddr Addr(__ConnType type, const char* ip, int port) {
  VID_IdeWorkAddr a;
  memset(&a, 0, sizeof(a));
  a.enType = type;
  a.port = port;
  strncpy(a.szIP, ip, sizeof(a.szIP) - 1);
  return a;
}

// Stands in where a registration needs a function but no call is expected.
ZuErr Ignore(const char*, void*, tagNetDataType, tagNetTransferData, tagRAZConnHndl, void*) {
  return ZU_ErrSuccess;
}

TEST(SdkWithoutInit, EveryFunctionAnswersParameterError) {
  tagRAZConnHndl h = {0};
  HCommonObj obj = nullptr;
  ASSERT_EQ(CreateCommonObj(&obj), ZU_ErrSuccess);
  VID_IdeWorkAddr a = Addr(TYPE_SERVER, "127.0.0.1", 9000);
  VID_IdeWorkAddr* list = nullptr;
  tagRAZConnHndl* hndls = nullptr;
  int count = 0;
  tagRAZConnInfo info;
  tagNetTransferData t = {"id"};
  // The calls run while this list is being built; the loop below only compares their results. Each
  // answer is kept with its name so that a failure says which function gave it. The NET_ entries
  // pass a null handle and must answer like the functions that rely on VAZ_UVE_Init.
  const std::vector<std::pair<const char*, ZuErr>> cases = {
      {"SendMsg", VID_IDE_SendMsg(h, "X", NETDATA_TYPE_RAZ_PROTOCOL, obj, MSG_CATEGORY_NOTICE)},
      {"SendMsgEx",
       VID_IDE_SendMsgEx(h, "X", NETDATA_TYPE_RAZ_PROTOCOL, obj, MSG_CATEGORY_NOTICE, t)},
      {"SendMsgFeedBack", VID_IDE_SendMsgFeedBack(h, "X", t, NETDATA_TYPE_RAZ_PROTOCOL, obj,
                                                  MSG_CATEGORY_DATAFEEDBACK)},
      {"SendSyncMsg", VID_IDE_SendSyncMsg(h, "X", NETDATA_TYPE_RAZ_PROTOCOL, obj,
                                          MSG_CATEGORY_REQUEST, nullptr, nullptr, nullptr)},
      {"GetAllNetInfo", VID_IDE_GetAllNetInfo(&list, &count)},
      {"GetAllVirServ", VID_IDE_GetAllVirServ(h, &list, &count)},
      {"AddNetInfo", VID_IDE_AddNetInfo(&a)},
      {"DelNetInfo", VID_IDE_DelNetInfo(&a)},
      {"ModNetInfo", VID_IDE_ModNetInfo(&a, &a)},
      {"GetConnInfo", VID_IDE_GetConnInfo(h, &info)},
      {"GetConnHndls", VID_IDE_GetConnHndls(&hndls, &count)},
      {"GetConnHndlsByAddr", VID_IDE_GetConnHndlsByAddr("127.0.0.1", 9000, TYPE_SERVER, &hndls,
                                                        &count)},
      {"StartNetWork", VAZ_UVE_StartNetWork("127.0.0.1", 9000, TYPE_SERVER)},
      {"EndNetWork", VAZ_UVE_EndNetWork("127.0.0.1", 9000, TYPE_SERVER)},
      {"NET_RegisterCommandCB", NET_RegisterCommandCB(nullptr, "X", Ignore, nullptr)},
      {"NET_RegisterForwordCB", NET_RegisterForwordCB(nullptr, nullptr, nullptr)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.second, ZU_ErrParamerErr) << c.first;
  // The start functions report failure as 0 or false, not as a ZuErr, so they are checked outside
  // the table.
  EXPECT_EQ(VAZ_UVE_Start(), 0);
  EXPECT_FALSE(NET_Start(nullptr));
  VID_IDE_RegisterCommandCB("X", Ignore, nullptr);  // nothing to register with; no crash
  VAZ_UVE_End();
  NET_Destroy(nullptr);
  // With no data type to go by, the release answers its own error and not the parameter error of
  // the functions above.
  EXPECT_EQ(VID_IDE_ReleaseFeedBackNetData(nullptr, NETDATA_TYPE_MAX), ZU_ErrVersionNotSupport);
  DestroyCommonObj(obj);
}

// Each test works on a config.xml in its own temporary directory. UnInit sits in TearDown so that
// it also runs when an ASSERT leaves the test body early; otherwise the next test's Init would
// find the old manager and make nothing new.
class SdkConfigTest : public zu::test::TempDirTest {
 protected:
  void TearDown() override {
    VAZ_UVE_UnInit();
    TempDirTest::TearDown();
  }
  // Copies the records out before the SDK's list is handed back, so callers own what they get. If
  // the call fails and leaves count at -1, the loop does not run and the result is empty.
  std::vector<VID_IdeWorkAddr> NetInfo() {
    VID_IdeWorkAddr* list = nullptr;
    int count = -1;
    std::vector<VID_IdeWorkAddr> out;
    EXPECT_EQ(VID_IDE_GetAllNetInfo(&list, &count), ZU_ErrSuccess);
    for (int i = 0; i < count; ++i) out.push_back(list[i]);
    VID_IDE_PutAllNetInfo(list);
    return out;
  }
};

TEST_F(SdkConfigTest, RecordsAreAddedReplacedAndRemovedInTheFile) {
  // No config.xml: the SDK starts with no networks and the file is made by the first record.
  ASSERT_NE(VAZ_UVE_Init(0, 0, nullptr), 0);
  VID_IdeWorkAddr* list = nullptr;
  int count = 0;
  EXPECT_EQ(VID_IDE_GetAllNetInfo(&list, &count), ZU_ErrOpenFileFailed);
  VID_IdeWorkAddr a = Addr(TYPE_SERVER, "127.0.0.1", 7000);
  VID_IdeWorkAddr b = Addr(TYPE_CLIENT, "10.1.2.3", 7001);
  // Removing from a file that does not exist fails and does not create it; only the Add that
  // follows does.
  EXPECT_EQ(VID_IDE_DelNetInfo(&a), ZU_ErrOpenFileFailed);
  ASSERT_EQ(VID_IDE_AddNetInfo(&a), ZU_ErrSuccess);
  ASSERT_EQ(VID_IDE_AddNetInfo(&b), ZU_ErrSuccess);
  std::vector<VID_IdeWorkAddr> got = NetInfo();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].enType, TYPE_SERVER);
  EXPECT_STREQ(got[0].szIP, "127.0.0.1");
  EXPECT_EQ(got[0].port, 7000);
  EXPECT_EQ(got[1].enType, TYPE_CLIENT);

  // Replacing moves the record to the end; an address of the other type does not match.
  VID_IdeWorkAddr c = Addr(TYPE_SERVER, "127.0.0.1", 7002);
  // Differs from `a` in the type alone, so the failed match shows that the type is part of a
  // record's key along with address and port.
  VID_IdeWorkAddr wrongType = Addr(TYPE_CLIENT, "127.0.0.1", 7000);
  EXPECT_EQ(VID_IDE_ModNetInfo(&wrongType, &c), ZU_ErrNotExist);
  // The list was {7000, 7001}. Taking `a` out and putting `c` at the end makes it {7001, 7002},
  // which is why the checks below find 7001 first.
  ASSERT_EQ(VID_IDE_ModNetInfo(&a, &c), ZU_ErrSuccess);
  got = NetInfo();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].port, 7001);
  EXPECT_EQ(got[1].port, 7002);
  ASSERT_EQ(VID_IDE_DelNetInfo(&b), ZU_ErrSuccess);
  got = NetInfo();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].port, 7002);

  // Ports a network cannot have are refused and leave the file as it was.
  for (int port : {0, -1, 65536, 70000}) {
    // The four values lie on both sides of the valid range 1 to 65535. Each is tried as a new
    // record and as a replacement, and `c` must survive the refused replacement.
    VID_IdeWorkAddr bad = Addr(TYPE_SERVER, "127.0.0.1", port);
    EXPECT_EQ(VID_IDE_AddNetInfo(&bad), ZU_ErrParamerErr) << port;
    EXPECT_EQ(VID_IDE_ModNetInfo(&c, &bad), ZU_ErrParamerErr) << port;
  }
  EXPECT_EQ(NetInfo().size(), 1u);
  EXPECT_EQ(VID_IDE_ModNetInfo(nullptr, nullptr), ZU_ErrParamerErr);

  // Saves leave nothing but config.xml behind.
  std::set<std::string> names;
  // The whole directory is listed and compared as a set, because readdir promises no order. A
  // temporary file left by a save would be an extra name and fail the comparison.
  DIR* d = opendir(".");
  while (dirent* e = readdir(d)) names.insert(e->d_name);
  closedir(d);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "config.xml"}));
}

TEST_F(SdkConfigTest, EditsFromManyThreadsAreAllKept) {
  ASSERT_NE(VAZ_UVE_Init(0, 0, nullptr), 0);
  const int kThreads = 8, kEach = 6;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        // Every edit has its own port: thread 0 adds 10000 to 10005, thread 7 adds 10700 to 10705.
        // An edit overwritten by another thread's save is then a missing port, and the set falls
        // short of 8 * 6 = 48.
        VID_IdeWorkAddr a = Addr(TYPE_SERVER, "127.0.0.1", 10000 + t * 100 + i);
        EXPECT_EQ(VID_IDE_AddNetInfo(&a), ZU_ErrSuccess);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<int> ports;
  for (const VID_IdeWorkAddr& a : NetInfo()) ports.insert(a.port);
  EXPECT_EQ(ports.size(), static_cast<size_t>(kThreads * kEach));
}

TEST_F(SdkConfigTest, NetworksRefuseBadArgumentsAndUnknownAddresses) {
  ASSERT_NE(VAZ_UVE_Init(0, 0, nullptr), 0);
  EXPECT_EQ(VAZ_UVE_StartNetWork("127.0.0.1", 0, TYPE_SERVER), ZU_ErrParamerErr);
  EXPECT_EQ(VAZ_UVE_StartNetWork("127.0.0.1", 70000, TYPE_SERVER), ZU_ErrParamerErr);
  EXPECT_EQ(VAZ_UVE_StartNetWork(nullptr, 7000, TYPE_SERVER), ZU_ErrParamerErr);
  EXPECT_EQ(VAZ_UVE_StartNetWorkEx("127.0.0.1", 0, TYPE_SERVER, true, "video"),
            ZU_ErrParamerErr);
  // Ending a network that was not opened is told apart from a bad argument: the address is well
  // formed, but nothing runs there.
  EXPECT_EQ(VAZ_UVE_EndNetWork("127.0.0.1", 7000, TYPE_SERVER), ZU_ErrNoResources);
  tagRAZConnHndl* hndls = nullptr;
  int count = -1;
  // Having no connections is a success with a null list and a count of 0, while asking by an
  // address without a network, as below, is an error.
  EXPECT_EQ(VID_IDE_GetConnHndls(&hndls, &count), ZU_ErrSuccess);
  EXPECT_EQ(hndls, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(VID_IDE_GetConnHndlsByAddr("127.0.0.1", 7000, TYPE_SERVER, &hndls, &count),
            ZU_ErrNoResources);
  tagRAZConnHndl h = {12345};
  tagRAZConnInfo info;
  EXPECT_EQ(VID_IDE_GetConnInfo(h, &info), ZU_ErrNotExist);
  HCommonObj obj = nullptr;
  CreateCommonObj(&obj);
  EXPECT_EQ(VID_IDE_SendMsg(h, "X", NETDATA_TYPE_RAZ_PROTOCOL, obj, MSG_CATEGORY_NOTICE),
            ZU_ErrNotExist);
  // The handle is unknown as well, yet the answer is the parameter error: a negative time-out is
  // refused ahead of the connection lookup.
  EXPECT_EQ(VID_IDE_SendSyncMsgEx(h, "X", NETDATA_TYPE_RAZ_PROTOCOL, obj, MSG_CATEGORY_REQUEST,
                                  nullptr, nullptr, nullptr, -1),
            ZU_ErrParamerErr);
  DestroyCommonObj(obj);
  // A second Init makes nothing new; after UnInit the functions answer 2 again.
  EXPECT_NE(VAZ_UVE_Init(0, 0, nullptr), 0);
  // One UnInit undoes both Inits; they are not counted.
  VAZ_UVE_UnInit();
  EXPECT_EQ(VID_IDE_GetConnHndls(&hndls, &count), ZU_ErrParamerErr);
}

TEST_F(SdkConfigTest, ANetworkThatCannotListenMakesStartFail) {
  // Another process holds one port; the other record's port is no number.
  const int taken = sdktest::FreePort();
  const int free = sdktest::FreePort();
  // The port is held by a child process, so the listen that fails is a real conflict with another
  // program. The child reports Ready only once it listens, and keeps the socket open until it is
  // released.
  zu::test::ForkedPeer holder([&] {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(taken));
    // Returning here skips Ready, so a child that could not take the port makes WaitReady fail in
    // the parent.
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(s, 4) != 0) return 2;
    holder.Ready();
    holder.Held();
    return 0;
  });
  ASSERT_TRUE(holder.WaitReady(5000));
  struct Row {
    const char* name;
    std::string config;
    const char* line;  // what the output names
  } rows[] = {
      {"a port another process holds",
       sdktest::ConfigXml({{true, "127.0.0.1", free, "ok"}, {true, "127.0.0.1", taken, "held"}}),
       "port"},
      {"a port text that is no number",
       sdktest::ConfigXml({{true, "127.0.0.1", free, "ok"}}),
       "not a number"},
  };
  // The second file carries "4x1yz" where its second port would be.
  std::string& bad = rows[1].config;
  // ConfigXml takes its ports as ints, so the bad text has to be spliced in by hand, ahead of the
  // closing tag to keep the file well formed. "4x1yz" begins with a digit: a conversion that stops
  // at the first other character would accept it as port 4.
  bad.insert(bad.find("</CONFIG>"),
             "  <CONN><IS_SERVER>1</IS_SERVER><IS_VIRTUAL>0</IS_VIRTUAL><IP>127.0.0.1</IP>"
             "<PORT>4x1yz</PORT><DESC>bad</DESC><ServType></ServType></CONN>\n");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    sdktest::WriteFile("config.xml", r.config);
    zu::test::StreamCapture out;
    // The capture spans both Init and Start, so the message is found whichever of the two prints
    // it.
    out.Start();
    const int64_t t0 = zu::test::MonotonicMs();
    const int inited = VAZ_UVE_Init(0, 0, nullptr);
    const int started = VAZ_UVE_Start();
    const std::string said = out.Stop();
    // Init still succeeds with a record that cannot run; the failure is reported by Start.
    EXPECT_NE(inited, 0);
    EXPECT_EQ(started, 0);
    EXPECT_LT(zu::test::MonotonicMs() - t0, 10000) << "waited for a port that stays taken";
    EXPECT_NE(said.find(r.line), std::string::npos) << said;
    // The word "port" alone could come from many messages, so the first row also requires the
    // number of the held port. The second row has no held port in its file.
    if (std::string(r.line) == "port")
      EXPECT_NE(said.find(std::to_string(taken)), std::string::npos) << said;
    // Nothing listens where the failed network would have, and the others are ended.
    tagRAZConnHndl* hndls = nullptr;
    int count = -1;
    // In the first row this network failed to open; in the second its address was not in the file
    // at all. Neither may be found.
    EXPECT_NE(VID_IDE_GetConnHndlsByAddr("127.0.0.1", taken, TYPE_SERVER, &hndls, &count),
              ZU_ErrSuccess);
    VID_IDE_PutConnHndls(hndls);
    // The network that failed is not listed as if it ran; the other record is.
    VID_IdeWorkAddr* list = nullptr;
    count = -1;
    EXPECT_EQ(VID_IDE_GetAllNetInfo(&list, &count), ZU_ErrSuccess);
    std::vector<int> ports;
    for (int i = 0; i < count; ++i) ports.push_back(list[i].port);
    VID_IDE_PutAllNetInfo(list);
    // An exact comparison: it fails if the bad record is listed, and also if the good one has been
    // dropped along with it.
    EXPECT_EQ(ports, std::vector<int>{free});
    // Needed inside the loop: a second Init without it makes nothing new, and the next row's
    // config.xml would not be tried.
    VAZ_UVE_UnInit();
  }
  holder.Release();
  EXPECT_EQ(0, holder.Join(5000));
}

TEST_F(SdkConfigTest, ANetworkThatFailedIsListedAgainOnceItStarts) {
  const int free = sdktest::FreePort();
  const int held = sdktest::FreePort();
  // Held by this process and not by a child, so that the test can free the port midway by closing
  // the socket.
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(held));
  ASSERT_EQ(0, bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
  ASSERT_EQ(0, listen(holder, 4));
  sdktest::WriteFile("config.xml", sdktest::ConfigXml({{true, "127.0.0.1", free, "ok"},
                                                       {true, "127.0.0.1", held, "held"}}));
  zu::test::StreamCapture out;  // the failure's line
  out.Start();
  ASSERT_NE(VAZ_UVE_Init(0, 0, nullptr), 0);
  EXPECT_EQ(VAZ_UVE_Start(), 0);
  out.Stop();
  // Goes through the SDK on each call, so it shows what is listed at that moment and not an
  // earlier copy.
  auto ports = [this] {
    std::vector<int> p;
    for (const VID_IdeWorkAddr& w : NetInfo()) p.push_back(w.port);
    return p;
  };
  EXPECT_EQ(ports(), std::vector<int>{free});
  // The port comes free and the program opens the network itself.
  close(holder);
  // Nothing is added to the configuration here. Opening the network is enough to bring its record
  // back, in its place after `free`.
  ASSERT_EQ(VAZ_UVE_StartNetWork("127.0.0.1", held, TYPE_SERVER), ZU_ErrSuccess);
  EXPECT_EQ(ports(), (std::vector<int>{free, held}));
}

// ---- dispatch between networks of one manager ----

struct Call {
  // Which registration was called: "any", "portA" or "portB", as named in Record.
  std::string who;
  std::string command;
  tagNetDataType type;
  int conn;
  int value;
};

// The user pointer behind the callbacks of SdkDispatchTest. They write to it from the SDK's side
// while the test body polls it, so the containers are guarded by `lock`. `sdk` is filled in before
// anything is registered, because the callbacks call back into the SDK through it.
struct Recorder {
  std::mutex lock;
  std::vector<Call> calls;
  std::vector<int> categories;  // seen by the forward callback
  // Keyed by connection number, so its size counts distinct numbers: a number announced twice
  // would not raise it.
  std::map<int, tagRAZConnInfo> added;
  std::vector<int> removed;
  int removedRoutable = 0;  // removals announced while the connection could still be reached
  // The default passes commands on, so installing Forward changes nothing until a test sets
  // another result.
  ZuErr forwardResult = ZU_ErrNotProcessed;
  HANDLE_VID_IDE_SDK sdk = nullptr;
  // Set before the SDK is destroyed: a connection made meanwhile (a client that reconnected on
  // a busy machine) may be announced when its network has already stopped.
  std::atomic<bool> closing{false};

  void Add(const char* who, const char* command, void* data, tagNetDataType type,
           tagRAZConnHndl conn) {
    int v = -1;
    unsigned t = 0, len = 0;
    // Only data that comes with a real type is read as an object. Without data or without "v", the
    // call is recorded with value -1.
    if (data != nullptr && type != NETDATA_TYPE_MAX) GetValueByKey(data, "v", &t, &v, &len);
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(Call{who, command, type, conn.number, v});
  }
  // Takes the lock itself. std::mutex is not recursive, so a caller that already holds rec.lock
  // must not call this.
  size_t Count(const std::string& who, const std::string& command) {
    std::lock_guard<std::mutex> g(lock);
    size_t n = 0;
    for (const Call& c : calls) n += c.who == who && c.command == command;
    return n;
  }
};

// The number turns one body into three distinct functions. All three can be registered for the
// same command with the same Recorder and still tell which registration was run.
template <int kWho>
ZuErr Record(const char* command, void* data, tagNetDataType type, tagNetTransferData transfer,
             tagRAZConnHndl conn, void* user) {
  static const char* names[] = {"any", "portA", "portB"};
  Recorder* r = static_cast<Recorder*>(user);
  r->Add(names[kWho], command, data, type, conn);
  // Only the "any" instance answers; the port instances run for the same message and would
  // otherwise send a second reply. The reply goes out as "CMD_Reply", for which nothing is
  // registered, so it does not lead to another answer.
  if (kWho == 0 && transfer.szMsgID != nullptr) {
    // Answers every message so that synchronous senders wake.
    NET_SendMsgFeedBack(r->sdk, conn, "CMD_Reply", transfer, NETDATA_TYPE_RAZ_PROTOCOL, data,
                        MSG_CATEGORY_DATAFEEDBACK);
  }
  return ZU_ErrSuccess;
}

ZuErr Forward(const char* command, void* data, tagNetDataType type, tagNetTransferData transfer,
              tagRAZConnHndl conn, void* user, MsgCategoray cat) {
  Recorder* r = static_cast<Recorder*>(user);
  // Only "CMD" is recorded or held back. Other commands go on to their registrations even while
  // forwardResult says that the message is taken.
  if (strcmp(command, "CMD") != 0) return ZU_ErrNotProcessed;
  std::lock_guard<std::mutex> g(r->lock);
  r->categories.push_back(cat);
  return r->forwardResult;
}

ZuErr OnConn(const char* command, void* data, tagNetDataType type, tagNetTransferData transfer,
             tagRAZConnHndl conn, void* user) {
  Recorder* r = static_cast<Recorder*>(user);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(type, NETDATA_TYPE_MAX);
  EXPECT_EQ(transfer.szMsgID, nullptr);
  tagRAZConnInfo info;
  // Asked before the lock is taken, so the recorder's lock is not held during a call into the SDK.
  // `got` tells whether the connection's record still answers at the moment of the event.
  ZuErr got = NET_GetConnInfo(r->sdk, conn, &info);
  std::lock_guard<std::mutex> g(r->lock);
  if (strcmp(command, RAZ_EVENT_COMMAND_ADDCONN) == 0) {
    if (!r->closing.load()) EXPECT_EQ(got, ZU_ErrSuccess);  // routable when it is announced
    r->added[conn.number] = info;
  } else {
    r->removed.push_back(conn.number);
    // Adds 1 for a removal whose connection could still be looked up and 0 otherwise.
    r->removedRoutable += got == ZU_ErrSuccess;
  }
  return ZU_ErrSuccess;
}

// A handle is usable as soon as any lookup lists it: a sender that finds a new connection by
// its address may use it before the connect event has gone round. No connection callbacks are
// registered here: connections come and go faster than they could be announced.
class SdkHandleTest : public zu::test::TempDirTest {};

TEST_F(SdkHandleTest, AHandleListedByAddressIsUsableAtOnce) {
  const int port = sdktest::FreePort();
  ASSERT_GT(port, 0);
  sdktest::WriteFile("config.xml", sdktest::ConfigXml({{true, "127.0.0.1", port, "a"}}));
  HANDLE_VID_IDE_SDK sdk = NET_Create();
  ASSERT_NE(sdk, nullptr);
  ASSERT_TRUE(NET_Start(sdk));
  // The gap between listing a handle and making it usable would be short, so one attempt proves
  // little; many rounds give it a chance to show.
  for (int round = 0; round < 60; ++round) {
    ASSERT_EQ(NET_StartNetWork(sdk, "127.0.0.1", port, TYPE_CLIENT), ZU_ErrSuccess);
    tagRAZConnHndl h = {-1};
    int64_t end = zu::test::MonotonicMs() + 10000;
    // Polls without sleeping, to catch the handle as early as possible. The number is copied out
    // of the list before the list is given back, which happens on every pass, found or not.
    while (h.number < 0 && zu::test::MonotonicMs() < end) {
      tagRAZConnHndl* list = nullptr;
      int n = 0;
      if (NET_GetConnHndlsByAddr(sdk, "127.0.0.1", port, TYPE_CLIENT, &list, &n) ==
              ZU_ErrSuccess &&
          n > 0)
        h = list[0];
      NET_PutConnHndls(sdk, list);
    }
    ASSERT_GE(h.number, 0) << "round " << round;
    tagRAZConnInfo info;
    // Tried once, with no wait or retry: that the handle works immediately is the point of the
    // test.
    ASSERT_EQ(NET_GetConnInfo(sdk, h, &info), ZU_ErrSuccess) << "round " << round;
    EXPECT_EQ(info.nPort, port);
    // Closed before the next round, which opens the same address again and must find its own new
    // connection there.
    ASSERT_EQ(NET_EndNetWork(sdk, "127.0.0.1", port, TYPE_CLIENT), ZU_ErrSuccess);
  }
  NET_Destroy(sdk);
}

// One manager runs two servers and a client to each of them, so both ends of every connection are
// in this process. The tests send from clientA or clientB and watch the servers' callbacks through
// `rec`. SetUp returns only once all four ends have been announced and both client handles are
// known.
class SdkDispatchTest : public zu::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    portA = sdktest::FreePort();
    portB = sdktest::FreePort();
    ASSERT_GT(portA, 0);
    ASSERT_GT(portB, 0);
    ASSERT_NE(portA, portB);
    sdktest::WriteFile("config.xml", sdktest::ConfigXml({{true, "127.0.0.1", portA, "a"},
                                                         {true, "127.0.0.1", portB, "b"}}));
    sdk = NET_Create();
    ASSERT_NE(sdk, nullptr);
    rec.sdk = sdk;
    // Registered ahead of NET_Start, so that no connect event can come before its callback. The
    // three "CMD" registrations share one Recorder and differ in function and port.
    NET_RegisterCommandCB(sdk, RAZ_EVENT_COMMAND_ADDCONN, OnConn, &rec);
    NET_RegisterCommandCB(sdk, RAZ_EVENT_COMMAND_DELCONN, OnConn, &rec);
    NET_RegisterCommandCB(sdk, "CMD", Record<0>, &rec);
    NET_RegisterPortCommandCB(sdk, portA, "CMD", Record<1>, &rec);
    NET_RegisterPortCommandCB(sdk, portB, "CMD", Record<2>, &rec);
    ASSERT_TRUE(NET_Start(sdk));
    ASSERT_EQ(NET_StartNetWork(sdk, "127.0.0.1", portA, TYPE_CLIENT), ZU_ErrSuccess);
    ASSERT_EQ(NET_StartNetWork(sdk, "127.0.0.1", portB, TYPE_CLIENT), ZU_ErrSuccess);
    // Two connections, each announced by its client end and by its server end: 2 * 2 = 4.
    ASSERT_TRUE(WaitFor([this] { return Added() == 4; }, 10000)) << Added();
    std::lock_guard<std::mutex> g(rec.lock);
    for (const auto& a : rec.added) {
      // Both ends of a connection carry the server's port in nPort, so the type is needed to pick
      // out the client end.
      if (a.second.emType == TYPE_CLIENT && a.second.nPort == portA) clientA.number = a.first;
      if (a.second.emType == TYPE_CLIENT && a.second.nPort == portB) clientB.number = a.first;
    }
  }
  void TearDown() override {
    // Must come before NET_Destroy, which can still raise events; OnConn then stops requiring that
    // a new connection be routable. Destroy in turn comes before `rec` goes away, since the
    // callbacks hold a pointer to it.
    rec.closing = true;
    NET_Destroy(sdk);
    TempDirTest::TearDown();
  }
  size_t Added() {
    std::lock_guard<std::mutex> g(rec.lock);
    return rec.added.size();
  }
  // Sends "v" as a notice and returns only the result of the send. Success does not mean that the
  // callback has run; tests wait for that separately.
  ZuErr Send(tagRAZConnHndl h, int v, tagNetDataType type = NETDATA_TYPE_RAZ_PROTOCOL,
             const char* command = "CMD") {
    HCommonObj obj = nullptr;
    CreateCommonObj(&obj);
    AddKeyValue(obj, "v", DC_TYPE_INT, &v, 1);
    ZuErr r = NET_SendMsg(sdk, h, command, type, obj, MSG_CATEGORY_NOTICE);
    DestroyCommonObj(obj);
    return r;
  }

  int portA = 0, portB = 0;
  HANDLE_VID_IDE_SDK sdk = nullptr;
  Recorder rec;
  tagRAZConnHndl clientA = {-1}, clientB = {-1};
};

TEST_F(SdkDispatchTest, ConnectionsAreRecordedOnBothSides) {
  ASSERT_GE(clientA.number, 0);
  ASSERT_GE(clientB.number, 0);
  tagRAZConnHndl* list = nullptr;
  int count = 0;
  ASSERT_EQ(NET_GetConnHndls(sdk, &list, &count), ZU_ErrSuccess);
  ASSERT_EQ(count, 4);
  // Strictly rising, so the list is sorted and no connection is in it twice.
  for (int i = 1; i < count; ++i) EXPECT_LT(list[i - 1].number, list[i].number);
  NET_PutConnHndls(sdk, list);
  // The client end on the same port is filtered out by the type, which leaves the one accepted
  // connection.
  ASSERT_EQ(NET_GetConnHndlsByAddr(sdk, "127.0.0.1", portA, TYPE_SERVER, &list, &count),
            ZU_ErrSuccess);
  ASSERT_EQ(count, 1);
  tagRAZConnInfo server, client;
  ASSERT_EQ(NET_GetConnInfo(sdk, list[0], &server), ZU_ErrSuccess);
  NET_PutConnHndls(sdk, list);
  ASSERT_EQ(NET_GetConnInfo(sdk, clientA, &client), ZU_ErrSuccess);
  EXPECT_EQ(server.emType, TYPE_SERVER);
  EXPECT_EQ(server.nPort, portA);
  EXPECT_STREQ(server.szSrcIp, "127.0.0.1");
  EXPECT_STREQ(server.szDstIp, "127.0.0.1");
  EXPECT_EQ(client.emType, TYPE_CLIENT);
  EXPECT_STREQ(client.szSrcIp, "0.0.0.0");
  EXPECT_STREQ(client.szDstIp, "127.0.0.1");
  EXPECT_EQ(NET_GetConnInfo(sdk, clientA, nullptr), ZU_ErrParamerErr);
}

TEST_F(SdkDispatchTest, PortRegistrationsSeeOnlyTheirNetworks) {
  ASSERT_EQ(Send(clientA, 1), ZU_ErrSuccess);
  ASSERT_EQ(Send(clientB, 2), ZU_ErrSuccess);
  ASSERT_TRUE(WaitFor([this] { return rec.Count("any", "CMD") == 2; }, 5000));
  // Waited for separately: one message leads to two calls, and the "any" calls being recorded does
  // not mean that the port calls are too.
  ASSERT_TRUE(WaitFor(
      [this] { return rec.Count("portA", "CMD") + rec.Count("portB", "CMD") == 2; }, 5000));
  std::lock_guard<std::mutex> g(rec.lock);
  for (const Call& c : rec.calls) {
    // The value tells which client sent the message: 1 went to portA and 2 to portB. A call on the
    // wrong port would carry the other number.
    if (c.who == "portA") EXPECT_EQ(c.value, 1);
    if (c.who == "portB") EXPECT_EQ(c.value, 2);
  }
}

TEST_F(SdkDispatchTest, PackTypesAndCategoriesAsSent) {
  // Data is a common object in binary form whatever common-object type the caller names.
  ASSERT_EQ(Send(clientA, 7, NETDATA_TYPE_COMMON), ZU_ErrSuccess);
  ASSERT_TRUE(WaitFor([this] { return rec.Count("any", "CMD") == 1; }, 5000));
  {
    std::lock_guard<std::mutex> g(rec.lock);
    // Sent as NETDATA_TYPE_COMMON, received as NETDATA_TYPE_RAZ_PROTOCOL: the receiver is told the
    // form in which the data travelled.
    EXPECT_EQ(rec.calls[0].type, NETDATA_TYPE_RAZ_PROTOCOL);
    EXPECT_EQ(rec.calls[0].value, 7);
  }
  // A text or a made-up type is not a common object: refused instead of read as one.
  char text[] = "plain text";
  EXPECT_EQ(NET_SendMsg(sdk, clientA, "CMD", NETDATA_TYPE_CONFIG, text, MSG_CATEGORY_NOTICE),
            ZU_ErrTypeErr);
  EXPECT_EQ(NET_SendMsg(sdk, clientA, "CMD", NETDATA_TYPE_MAX, text, MSG_CATEGORY_NOTICE),
            ZU_ErrTypeErr);
  // 9 is outside the named types. The synchronous call must refuse it before sending, as there is
  // no reply to wait for.
  EXPECT_EQ(NET_SendSyncMsg(sdk, clientA, "CMD", static_cast<tagNetDataType>(9), text,
                            MSG_CATEGORY_REQUEST, nullptr, nullptr, nullptr),
            ZU_ErrTypeErr);
  tagNetTransferData t = {"x"};
  EXPECT_EQ(NET_SendMsgFeedBack(sdk, clientA, "CMD", t, NETDATA_TYPE_CONFIG, text,
                                MSG_CATEGORY_DATAFEEDBACK),
            ZU_ErrTypeErr);

  // A synchronous request goes out as a request whatever category the caller names.
  NET_RegisterForwordCB(sdk, Forward, &rec);
  HCommonObj obj = nullptr;
  CreateCommonObj(&obj);
  int v = 11;
  AddKeyValue(obj, "v", DC_TYPE_INT, &v, 1);
  char cmd[32] = {0};
  void* reply = nullptr;
  tagNetDataType replyType = NETDATA_TYPE_MAX;
  ASSERT_EQ(NET_SendSyncMsg(sdk, clientA, "CMD", NETDATA_TYPE_COMMON, obj, MSG_CATEGORY_NOTICE,
                            cmd, &reply, &replyType),
            ZU_ErrSuccess);
  DestroyCommonObj(obj);
  EXPECT_STREQ(cmd, "CMD_Reply");
  ASSERT_EQ(replyType, NETDATA_TYPE_RAZ_PROTOCOL);
  unsigned type = 0, len = 0;
  int got = 0;
  EXPECT_EQ(GetValueByKey(reply, "v", &type, &got, &len), ZU_ErrSuccess);
  EXPECT_EQ(got, 11);
  EXPECT_EQ(NET_ReleaseFeedBackNetData(reply, replyType), ZU_ErrSuccess);
  std::lock_guard<std::mutex> g(rec.lock);
  // One entry only: the request. The reply has another command, which Forward does not record.
  ASSERT_EQ(rec.categories.size(), 1u);
  EXPECT_EQ(rec.categories[0], MSG_CATEGORY_REQUEST);
}

struct Late {
  HANDLE_VID_IDE_SDK sdk = nullptr;
  std::thread answer;
};

// Answers 1 s later from another thread, keeping copies of the id and the data.
ZuErr LateCB(const char*, void* data, tagNetDataType, tagNetTransferData transfer,
             tagRAZConnHndl conn, void* user) {
  Late* late = static_cast<Late*>(user);
  // The reply is sent after this callback has returned, when the id and data passed in can no
  // longer be relied on.
  std::string id = transfer.szMsgID;
  HCommonObj copy = nullptr;
  CreateCommonObj(&copy);
  CommomObjCopy(data, copy);
  // The callback hands the work to a thread and returns at once, so the SDK's calling thread is
  // not held for the second. The test joins `answer` before `late` goes out of scope.
  late->answer = std::thread([late, id, copy, conn] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    tagNetTransferData t = {id.c_str()};
    NET_SendMsgFeedBack(late->sdk, conn, "LATE_Reply", t, NETDATA_TYPE_RAZ_PROTOCOL, copy,
                        MSG_CATEGORY_DATAFEEDBACK);
    DestroyCommonObj(copy);
  });
  return ZU_ErrSuccess;
}

TEST_F(SdkDispatchTest, LongTimeOutsDoNotWrapIntoShortOnes) {
  Late late;
  late.sdk = sdk;
  NET_RegisterCommandCB(sdk, "LATE", LateCB, &late);
  HCommonObj obj = nullptr;
  CreateCommonObj(&obj);
  void* reply = nullptr;
  tagNetDataType type = NETDATA_TYPE_MAX;
  // 4,294,968 s are 704 ms once their milliseconds wrap 32 bits: the reply 1 s later must
  // still be waited for.
  ZuErr r = NET_SendSyncMsgEx(sdk, clientA, "LATE", NETDATA_TYPE_RAZ_PROTOCOL, obj,
                              MSG_CATEGORY_REQUEST, nullptr, &reply, &type, 4294968);
  // Joined ahead of the ASSERT, which may leave the function: destroying a thread that is still
  // joinable ends the program. If the callback did not run there is no thread, and join would
  // throw.
  if (late.answer.joinable()) late.answer.join();
  ASSERT_EQ(r, ZU_ErrSuccess);
  NET_ReleaseFeedBackNetData(reply, type);
  EXPECT_EQ(NET_SendSyncMsgEx(sdk, clientA, "CMD", NETDATA_TYPE_RAZ_PROTOCOL, obj,
                              MSG_CATEGORY_REQUEST, nullptr, &reply, &type, -1),
            ZU_ErrParamerErr);
  DestroyCommonObj(obj);
}

TEST_F(SdkDispatchTest, ForwardCallbackDecidesWhetherRegistrationsRun) {
  NET_RegisterForwordCB(sdk, Forward, &rec);
  rec.forwardResult = ZU_ErrSuccess;  // taken: registrations are not called
  ASSERT_EQ(Send(clientA, 1), ZU_ErrSuccess);
  // With the message taken by Forward no registration records it, so its arrival can only be seen
  // in `categories`.
  ASSERT_TRUE(WaitFor([this] {
    std::lock_guard<std::mutex> g(rec.lock);
    return rec.categories.size() == 1;
  }, 5000));
  {
    std::lock_guard<std::mutex> g(rec.lock);
    // Changed under the lock because Forward reads it under the same lock, possibly on another
    // thread.
    rec.forwardResult = ZU_ErrNotProcessed;  // passed on
    EXPECT_EQ(rec.categories[0], MSG_CATEGORY_NOTICE);
  }
  ASSERT_EQ(Send(clientA, 2), ZU_ErrSuccess);
  ASSERT_TRUE(WaitFor([this] { return rec.Count("any", "CMD") == 1; }, 5000));
  // Leaves time for a late extra call, such as the first message being passed on after all, before
  // the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(rec.Count("any", "CMD"), 1u);
  std::lock_guard<std::mutex> g(rec.lock);
  EXPECT_EQ(rec.calls.back().value, 2);
}

// Counts calls begun and calls completed. The counters are atomic because the callback raises them
// while the test body reads them without a lock.
struct Slow {
  std::atomic<int> entered{0};
  std::atomic<int> finished{0};
  HANDLE_VID_IDE_SDK sdk = nullptr;
};

ZuErr SlowCB(const char*, void*, tagNetDataType, tagNetTransferData, tagRAZConnHndl, void* user) {
  Slow* s = static_cast<Slow*>(user);
  ++s->entered;
  // Keeps the call running long enough for the test to unregister in the middle of it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ++s->finished;
  return ZU_ErrSuccess;
}

ZuErr SelfRemovingCB(const char* command, void*, tagNetDataType, tagNetTransferData,
                     tagRAZConnHndl, void* user) {
  Slow* s = static_cast<Slow*>(user);
  ++s->entered;
  // Waiting for its own registration from inside its call must not wait for itself.
  NET_UnRegisterPortCommandCBWait(s->sdk, 0, command, SelfRemovingCB, user);
  ++s->finished;
  return ZU_ErrSuccess;
}

TEST_F(SdkDispatchTest, UnregisteringWaitsForRunningCalls) {
  Slow slow;
  slow.sdk = sdk;
  NET_RegisterCommandCB(sdk, "SLOW", SlowCB, &slow);
  ASSERT_EQ(Send(clientA, 1, NETDATA_TYPE_RAZ_PROTOCOL, "SLOW"), ZU_ErrSuccess);
  // The call must have begun before the unregistering, or there would be nothing to wait for.
  ASSERT_TRUE(WaitFor([&] { return slow.entered == 1; }, 5000));
  // Port 0 names the registration made through NET_RegisterCommandCB, which was given no port.
  ASSERT_EQ(NET_UnRegisterPortCommandCBWait(sdk, 0, "SLOW", SlowCB, &slow), ZU_ErrSuccess);
  // Checked without polling: when the waiting call returns, the 300 ms callback must already have
  // completed.
  EXPECT_EQ(slow.finished, 1);
  ASSERT_EQ(Send(clientA, 2, NETDATA_TYPE_RAZ_PROTOCOL, "SLOW"), ZU_ErrSuccess);

  Slow self;
  self.sdk = sdk;
  NET_RegisterCommandCB(sdk, "SELF", SelfRemovingCB, &self);
  ASSERT_EQ(Send(clientA, 1, NETDATA_TYPE_RAZ_PROTOCOL, "SELF"), ZU_ErrSuccess);
  // If the callback waited for itself, `finished` would stay at 0 and this wait would run out.
  ASSERT_TRUE(WaitFor([&] { return self.finished == 1; }, 5000));
  ASSERT_EQ(Send(clientA, 2, NETDATA_TYPE_RAZ_PROTOCOL, "SELF"), ZU_ErrSuccess);
  // Gives the second SLOW and the second SELF message time to arrive. Both sends succeed although
  // nobody is registered, so only the unchanged counters show that the callbacks were not run.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(slow.entered, 1);
  EXPECT_EQ(self.entered, 1);
}

TEST_F(SdkDispatchTest, EndReportsEveryConnectionOnceAndNetworksStayEnded) {
  NET_End(sdk);
  {
    // Read right after NET_End with no wait, so the reports must have been made by the time it
    // returns. Four entries that are also four distinct numbers mean that each connection was
    // reported exactly once.
    std::lock_guard<std::mutex> g(rec.lock);
    std::set<int> removed(rec.removed.begin(), rec.removed.end());
    EXPECT_EQ(rec.removed.size(), 4u);
    EXPECT_EQ(removed.size(), 4u);
    EXPECT_EQ(rec.removedRoutable, 4);
  }
  tagRAZConnHndl* list = nullptr;
  int count = -1;
  ASSERT_EQ(NET_GetConnHndls(sdk, &list, &count), ZU_ErrSuccess);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Send(clientA, 1), ZU_ErrNotExist);
  // Closing the transports now reports nothing more: End already did.
  EXPECT_EQ(NET_EndNetWork(sdk, "127.0.0.1", portA, TYPE_CLIENT), ZU_ErrSuccess);
  // The first call still finds the network, although NET_End has already ended it, and removes it;
  // the second finds nothing at that address.
  EXPECT_EQ(NET_EndNetWork(sdk, "127.0.0.1", portA, TYPE_CLIENT), ZU_ErrNoResources);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    std::lock_guard<std::mutex> g(rec.lock);
    EXPECT_EQ(rec.removed.size(), 4u);
  }
  EXPECT_FALSE(NET_Start(sdk));  // an ended network cannot be started again
}

TEST_F(SdkDispatchTest, ClosedConnectionsAreReportedAndForgotten) {
  size_t before = Added();
  ASSERT_EQ(NET_EndNetWork(sdk, "127.0.0.1", portB, TYPE_CLIENT), ZU_ErrSuccess);
  ASSERT_TRUE(WaitFor([this] {
    std::lock_guard<std::mutex> g(rec.lock);
    // Both ends live in this process, so closing one connection gives two removals.
    return rec.removed.size() == 2;  // the client side and the server side
  }, 5000));
  // A removal is reported while the connection's record still answers: gone right after.
  EXPECT_TRUE(WaitFor([&] { return Send(clientB, 1) == ZU_ErrNotExist; }, 5000));
  // Closing the network on portB must leave the connection on portA working.
  EXPECT_EQ(Send(clientA, 1), ZU_ErrSuccess);
  // A network opened again gets new handles.
  ASSERT_EQ(NET_StartNetWork(sdk, "127.0.0.1", portB, TYPE_CLIENT), ZU_ErrSuccess);
  // `added` is keyed by number, so it grows from 4 to 6 only if both ends got numbers not used
  // before. A reused number would overwrite its old entry and the wait would time out.
  ASSERT_TRUE(WaitFor([&] { return Added() == before + 2; }, 10000));
}

}  // namespace
