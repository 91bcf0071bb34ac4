// Virtual networks between two processes on loopback: the peer program is the device, with a
// virtual server network and a "VIRTOOL" client network in its config.xml; this test is the
// relay, a client of the virtual network and the server the device's forwarding-tool network
// connects to. The relay drives the tunnel with wrapper messages and asks the device about what
// it saw over the plain forwarding-tool connection.

#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "SdkTestUtil.h"
#include "ZuTestSupport.h"
#include "os/ZuOs.h"
#include "raz/VID_IDE_SDK.h"
#include "types/CommonObj.h"

namespace {

using sdktest::WaitFor;

int IntOf(void* obj, const char* key, int fallback = -1) {
  unsigned type = 0, len = 0;
  int v = fallback;
  if (obj == nullptr || GetValueTypeByKey(obj, key) != DC_TYPE_INT ||
      GetValueByKey(obj, key, &type, &v, &len) != ZU_ErrSuccess) {
    return fallback;
  }
  return v;
}

// A DC_TYPE_BINARY value as its bytes (NUL included when stored).
std::string BytesOf(void* obj, const char* key) {
  unsigned type = 0, len = 0;
  const char* p = nullptr;
  if (obj == nullptr || GetValueTypeByKey(obj, key) != DC_TYPE_BINARY ||
      GetValueByKey(obj, key, &type, &p, &len) != ZU_ErrSuccess || p == nullptr) {
    return std::string();
  }
  return std::string(p, len);
}

std::string TextOf(void* obj, const char* key) {
  std::string b = BytesOf(obj, key);
  return b.substr(0, b.find('\0'));
}

void SetInt(HCommonObj obj, const char* key, int v) { AddKeyValue(obj, key, DC_TYPE_INT, &v, 1); }
void SetBytes(HCommonObj obj, const char* key, const std::string& bytes) {
  char* p = const_cast<char*>(bytes.data());
  AddKeyValue(obj, key, DC_TYPE_BINARY, &p, static_cast<unsigned>(bytes.size()));
}
void SetText(HCommonObj obj, const char* key, const std::string& text) {
  SetBytes(obj, key, std::string(text.c_str(), text.size() + 1));
}

// One wrapper message "VID_IDEWORK_VIR_SEND" the device sent through the tunnel.
struct Wrapped {
  int conn = -1;
  std::string command;
  int type = -1;
  int cat = -1;
  std::string trans;
  int v = -1;
  int peerPid = -1;
  std::set<std::string> keys;
};

// A "RAZ_VIR_TOOL" notice.
struct ToolNotice {
  std::string ip;  // the bytes as sent
  int port = -1;
  int type = -1;
};

struct Relay {
  std::mutex lock;
  std::vector<Wrapped> wrapped;
  std::vector<ToolNotice> tools;
  std::vector<int> added;
  int answer = 42;  // what TEST_Question is answered with
};
Relay* g_relay = nullptr;

ZuErr OnWrapped(const char*, void* data, tagNetDataType, tagNetTransferData transfer,
                tagRAZConnHndl conn, void*) {
  Wrapped w;
  w.conn = IntOf(data, "RAZ_VIR_SEND_CONN_0");
  w.command = TextOf(data, "RAZ_VIR_SEND_COMMAND_0");
  w.type = IntOf(data, "RAZ_VIR_SEND_TYPE_0");
  w.cat = IntOf(data, "RAZ_VIR_SEND_MsgCat_0");
  w.trans = TextOf(data, "RAZ_VIR_SEND_Trans_0");
  w.v = IntOf(data, "v");
  w.peerPid = IntOf(data, "peer_pid");
  const char** keys = GetKeyList(data);
  for (int i = 0; keys != nullptr && keys[i] != nullptr; ++i) w.keys.insert(keys[i]);
  ReleaseKeyList(data, keys);
  int answer;
  {
    std::lock_guard<std::mutex> g(g_relay->lock);
    g_relay->wrapped.push_back(w);
    answer = g_relay->answer;
  }
  if (w.type == 1 && w.command == "TEST_Question") {
    HCommonObj reply = nullptr;
    CreateCommonObj(&reply);
    SetInt(reply, "a", answer + IntOf(data, "q", 0));
    VID_IDE_SendMsgFeedBack(conn, "TEST_Answer", transfer, NETDATA_TYPE_RAZ_PROTOCOL, reply,
                            MSG_CATEGORY_DATAFEEDBACK);
    DestroyCommonObj(reply);
  }
  return ZU_ErrSuccess;
}

ZuErr OnTool(const char*, void* data, tagNetDataType, tagNetTransferData, tagRAZConnHndl,
             void*) {
  ToolNotice n;
  n.ip = BytesOf(data, "RAZ_VIR_TOOL_IP");
  n.port = IntOf(data, "RAZ_VIR_TOOL_Port");
  n.type = IntOf(data, "RAZ_VIR_TOOL_Type");
  std::lock_guard<std::mutex> g(g_relay->lock);
  g_relay->tools.push_back(n);
  return ZU_ErrSuccess;
}

ZuErr OnAdd(const char*, void*, tagNetDataType, tagNetTransferData, tagRAZConnHndl conn, void*) {
  std::lock_guard<std::mutex> g(g_relay->lock);
  g_relay->added.push_back(conn.number);
  return ZU_ErrSuccess;
}

// What the device reported over the forwarding-tool connection.
struct DeviceView {
  std::vector<std::string> events;
  std::vector<int> hndls;
  std::map<int, std::string> info;
};

class VirNetTest : public zu::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    g_relay = &relay;
    ASSERT_NE(VAZ_UVE_Init(0, 0, nullptr), 0);
    VID_IDE_RegisterCommandCB("VID_IDEWORK_VIR_SEND", OnWrapped, nullptr);
    VID_IDE_RegisterCommandCB("RAZ_VIR_TOOL", OnTool, nullptr);
    VID_IDE_RegisterCommandCB(RAZ_EVENT_COMMAND_ADDCONN, OnAdd, nullptr);
    ASSERT_EQ(VAZ_UVE_Start(), 1);
    // The relay's server for the device's forwarding-tool network, then the device.
    for (int attempt = 0; attempt < 3 && toolPort <= 0; ++attempt) {
      int p = sdktest::FreePort();
      if (VAZ_UVE_StartNetWork("127.0.0.1", p, TYPE_SERVER) == ZU_ErrSuccess) toolPort = p;
    }
    ASSERT_GT(toolPort, 0);
    virPort = sdktest::FreePort();
    device.reset(new sdktest::Peer(Path("device"), virPort));
    device->SetConfig({{true, "127.0.0.1", virPort, "vir", true},
                       {false, "127.0.0.1", toolPort, "VIRTOOL"}});
    ASSERT_TRUE(device->Start());
    toolConn = WaitAdded(toolPort);
    ASSERT_GE(toolConn.number, 0) << "the device's forwarding-tool network did not connect";
    ASSERT_EQ(VAZ_UVE_StartNetWork("127.0.0.1", virPort, TYPE_CLIENT), ZU_ErrSuccess);
    localConn = WaitAdded(virPort);
    ASSERT_GE(localConn.number, 0) << "no local connection to the virtual network";
  }
  void TearDown() override {
    VAZ_UVE_UnInit();
    device.reset();
    g_relay = nullptr;
    TempDirTest::TearDown();
  }

  // The relay's connection to the given port, once announced.
  tagRAZConnHndl WaitAdded(int port) {
    tagRAZConnHndl found = {-1};
    WaitFor([&] {
      std::vector<int> added;
      {
        std::lock_guard<std::mutex> g(relay.lock);
        added = relay.added;
      }
      for (int h : added) {
        tagRAZConnInfo info;
        if (VID_IDE_GetConnInfo(tagRAZConnHndl{h}, &info) == ZU_ErrSuccess && info.nPort == port &&
            h != toolConn.number) {
          found.number = h;
          return true;
        }
      }
      return false;
    }, 20000);
    return found;
  }

  // A change notice as the relay sends it; `drop` names a key left out.
  void SendChange(bool add, int index, int type = TYPE_SERVER, const std::string& drop = "") {
    HCommonObj obj = nullptr;
    CreateCommonObj(&obj);
    SetInt(obj, "RAZ_VIR_MsgType_0", 0);
    if (drop != "IsAddConn") AddKeyValue(obj, "IsAddConn", DC_TYPE_BOOL, &add, 1);
    if (drop != "ConnIndex") SetInt(obj, "ConnIndex", index);
    if (drop != "ConnType") SetInt(obj, "ConnType", type);
    if (drop != "ConnPort") SetInt(obj, "ConnPort", 7000 + index);
    // Texts as the relay sends them: the source without its NUL, the destination too long.
    if (drop != "ConnSrcIP") SetBytes(obj, "ConnSrcIP", "198.51.100." + std::to_string(index));
    if (drop != "ConnDstIP") SetText(obj, "ConnDstIP", "198.51.100.200-and-more-text");
    if (drop != "ConnSock") SetInt(obj, "ConnSock", 100 + index);
    ASSERT_EQ(VID_IDE_SendMsg(localConn, "RAZ_VIR_CHANGE", NETDATA_TYPE_RAZ_PROTOCOL, obj,
                              MSG_CATEGORY_NOTICE),
              ZU_ErrSuccess);
    DestroyCommonObj(obj);
  }

  // A synchronous request to the device over the plain forwarding-tool connection.
  void* Ask(const char* command, HCommonObj obj) {
    void* reply = nullptr;
    tagNetDataType type = NETDATA_TYPE_MAX;
    EXPECT_EQ(VID_IDE_SendSyncMsgEx(toolConn, command, NETDATA_TYPE_RAZ_PROTOCOL, obj,
                                    MSG_CATEGORY_REQUEST, nullptr, &reply, &type, 10),
              ZU_ErrSuccess)
        << command;
    return reply;
  }

  DeviceView View() {
    HCommonObj obj = nullptr;
    CreateCommonObj(&obj);
    void* reply = Ask("TEST_Events", obj);
    DestroyCommonObj(obj);
    DeviceView view;
    std::istringstream events(TextOf(reply, "events"));
    for (std::string e; events >> e;) view.events.push_back(e);
    std::istringstream hndls(TextOf(reply, "hndls"));
    for (int h; hndls >> h;) {
      view.hndls.push_back(h);
      view.info[h] = TextOf(reply, ("info_" + std::to_string(h)).c_str());
    }
    if (reply != nullptr) VID_IDE_ReleaseFeedBackNetData(reply, NETDATA_TYPE_RAZ_PROTOCOL);
    return view;
  }

  // Waits until the device reports the given events (in this order, after `from`).
  DeviceView WaitEvents(const std::vector<std::string>& want) {
    DeviceView view;
    WaitFor([&] {
      view = View();
      return view.events == want;
    }, 10000);
    return view;
  }

  // The device's virtual connections are all carried by one local connection; its packed
  // handles share the upper half.
  int Packed(int remote) { return base + remote; }

  // The base of the packed handles, learned from the first virtual connection.
  void LearnBase(int remote) {
    SendChange(true, remote);
    int first = -1;
    ASSERT_TRUE(WaitFor([&] {
      for (int h : View().hndls) {
        if (h >= 65536) first = h;  // the device's own plain connection is listed too
      }
      return first >= 0;
    }, 10000));
    ASSERT_EQ(first % 65536, remote);
    base = first - remote;
    ASSERT_GE(base, 65536);
  }

  std::vector<Wrapped> WrappedSoFar() {
    std::lock_guard<std::mutex> g(relay.lock);
    return relay.wrapped;
  }

  Relay relay;
  int toolPort = 0;
  int virPort = 0;
  int base = 0;
  std::unique_ptr<sdktest::Peer> device;
  tagRAZConnHndl toolConn = {-1};
  tagRAZConnHndl localConn = {-1};
};

TEST_F(VirNetTest, ChangeNoticesAddAndRemoveVirtualConnections) {
  LearnBase(7);
  const std::string add7 = "ADD:" + std::to_string(Packed(7));
  ASSERT_EQ(WaitEvents({add7}).events, std::vector<std::string>{add7});
  // Repeated, unknown, incomplete, mistyped and out-of-range notices change nothing.
  SendChange(true, 7);
  SendChange(false, 11);
  SendChange(true, 12, TYPE_SERVER, "ConnSock");
  SendChange(true, 13, TYPE_SERVER, "ConnSrcIP");
  SendChange(true, -1);
  SendChange(true, 65536);
  {
    HCommonObj obj = nullptr;  // "IsAddConn" as an int instead of a bool
    CreateCommonObj(&obj);
    SetInt(obj, "RAZ_VIR_MsgType_0", 0);
    SetInt(obj, "IsAddConn", 1);
    for (const char* k : {"ConnIndex", "ConnType", "ConnPort", "ConnSock"}) SetInt(obj, k, 14);
    SetText(obj, "ConnSrcIP", "1.2.3.4");
    SetText(obj, "ConnDstIP", "1.2.3.4");
    VID_IDE_SendMsg(localConn, "RAZ_VIR_CHANGE", NETDATA_TYPE_RAZ_PROTOCOL, obj,
                    MSG_CATEGORY_NOTICE);
    DestroyCommonObj(obj);
  }
  // Notices of one connection are dispatched by several threads: each change is awaited
  // before the next one that depends on it.
  const std::string add9 = "ADD:" + std::to_string(Packed(9));
  SendChange(true, 9, TYPE_CLIENT);
  ASSERT_EQ(WaitEvents({add7, add9}).events, (std::vector<std::string>{add7, add9}));
  SendChange(false, 9, TYPE_CLIENT);
  // The removal's notice comes after its close event: a send to the handle then finds nothing.
  const std::string del9 = "DEL:" + std::to_string(Packed(9)) + ":" +
                           std::to_string(ZU_ErrNotExist);
  DeviceView view = WaitEvents({add7, add9, del9});
  ASSERT_EQ(view.events, (std::vector<std::string>{add7, add9, del9}));
  // Only the virtual connection is listed: the local connection and the forwarding-tool
  // connection of the device are plain, the former not reported at all.
  std::vector<int> virtuals;
  for (int h : view.hndls) {
    if (h >= 65536) virtuals.push_back(h);
  }
  EXPECT_EQ(virtuals, std::vector<int>{Packed(7)});
  // Server type: the relay's source address, the network's own address as destination; texts
  // cut to 19 bytes and terminated.
  EXPECT_EQ(view.info[Packed(7)], "1,7007,198.51.100.7,127.0.0.1,107");
}

TEST_F(VirNetTest, TunnelledRequestIsServedAndAnsweredThroughTheRelay) {
  LearnBase(3);
  HCommonObj obj = nullptr;
  CreateCommonObj(&obj);
  SetInt(obj, "RAZ_VIR_MsgType_0", 1);
  SetInt(obj, "RAZ_VIR_RECV_CONN_0", 3);
  SetBytes(obj, "RAZ_VIR_RECV_Trans_0", "remote-id-1");  // without its NUL
  SetInt(obj, "v", 5);
  ASSERT_EQ(VID_IDE_SendMsg(localConn, "TEST_Echo", NETDATA_TYPE_RAZ_PROTOCOL, obj,
                            MSG_CATEGORY_NOTICE),
            ZU_ErrSuccess);
  DestroyCommonObj(obj);
  Wrapped reply;
  ASSERT_TRUE(WaitFor([&] {
    for (const Wrapped& w : WrappedSoFar()) {
      if (w.command == "TEST_EchoReply") {
        reply = w;
        return true;
      }
    }
    return false;
  }, 10000));
  EXPECT_EQ(reply.conn, 3);
  EXPECT_EQ(reply.type, 2);
  EXPECT_EQ(reply.trans, "remote-id-1");
  EXPECT_EQ(reply.cat, MSG_CATEGORY_DATAFEEDBACK);
  EXPECT_EQ(reply.v, 5);
  EXPECT_EQ(reply.peerPid, device->Pid());
  // The routing keys the relay sent were taken out before the application saw the object.
  EXPECT_EQ(reply.keys.count("RAZ_VIR_MsgType_0"), 0u);
  EXPECT_EQ(reply.keys.count("RAZ_VIR_RECV_CONN_0"), 0u);
}

TEST_F(VirNetTest, TunnelledTextClaimingToBeAnObjectIsRefusedAndTheDeviceLives) {
  LearnBase(6);
  // Each module handler that reads an object, reached with a text in its place.
  const char* commands[] = {"REV_AZADID_COMMOND_GETVALUE", "REV_AZADID_COMMOND_SETVALUE",
                            "RAD_IZOVID_COMMAND_ADDLOG", "VID_IDE_TOOL_UPLOAD",
                            "VID_IDE_TOOL_DATA_FILE", "DAD_EZADIZ_COMMOND_SETSTREAM"};
  for (const char* command : commands) {
    for (int claimed : {NETDATA_TYPE_COMMON, NETDATA_TYPE_RAZ_PROTOCOL}) {
      HCommonObj obj = nullptr;
      CreateCommonObj(&obj);
      SetInt(obj, "RAZ_VIR_MsgType_0", 1);
      SetInt(obj, "RAZ_VIR_RECV_CONN_0", 6);
      SetText(obj, "RAZ_VIR_RECV_Trans_0", "remote-id-2");
      SetInt(obj, "RAZ_VIR_SEND_MsgType_0", claimed);
      SetText(obj, "RAZ_VIR_SEND_MsgData_0", std::string(200, '\x41'));
      ASSERT_EQ(VID_IDE_SendMsg(localConn, command, NETDATA_TYPE_RAZ_PROTOCOL, obj,
                                MSG_CATEGORY_NOTICE),
                ZU_ErrSuccess);
      DestroyCommonObj(obj);
    }
  }
  // A tunnelled request sent after them is still served, by the same process.
  HCommonObj obj = nullptr;
  CreateCommonObj(&obj);
  SetInt(obj, "RAZ_VIR_MsgType_0", 1);
  SetInt(obj, "RAZ_VIR_RECV_CONN_0", 6);
  SetText(obj, "RAZ_VIR_RECV_Trans_0", "remote-id-3");
  SetInt(obj, "v", 8);
  ASSERT_EQ(VID_IDE_SendMsg(localConn, "TEST_Echo", NETDATA_TYPE_RAZ_PROTOCOL, obj,
                            MSG_CATEGORY_NOTICE),
            ZU_ErrSuccess);
  DestroyCommonObj(obj);
  EXPECT_TRUE(WaitFor([&] {
    for (const Wrapped& w : WrappedSoFar()) {
      if (w.command == "TEST_EchoReply" && w.v == 8) return true;
    }
    return false;
  }, 10000));
  int status = 0;
  EXPECT_EQ(waitpid(device->Pid(), &status, WNOHANG), 0) << "the device ended, status " << status;
}

TEST_F(VirNetTest, DeviceSendsToAVirtualConnection) {
  LearnBase(4);
  HCommonObj ask = nullptr;
  CreateCommonObj(&ask);
  SetInt(ask, "handle", Packed(4));
  SetInt(ask, "sync", 1);
  void* reply = Ask("TEST_AskVirtual", ask);
  EXPECT_EQ(IntOf(reply, "result"), ZU_ErrSuccess);
  EXPECT_EQ(IntOf(reply, "a"), 42 + 7);  // answered by the relay
  EXPECT_EQ(TextOf(reply, "command"), "TEST_Answer");
  EXPECT_EQ(IntOf(reply, "keys_after"), 1);  // "q" only: the routing keys are gone again
  VID_IDE_ReleaseFeedBackNetData(reply, NETDATA_TYPE_RAZ_PROTOCOL);

  SetInt(ask, "sync", 0);
  reply = Ask("TEST_AskVirtual", ask);
  EXPECT_EQ(IntOf(reply, "result"), ZU_ErrSuccess);
  EXPECT_EQ(IntOf(reply, "keys_after"), 1);
  VID_IDE_ReleaseFeedBackNetData(reply, NETDATA_TYPE_RAZ_PROTOCOL);

  // A handle the device does not know is answered without a send.
  SetInt(ask, "handle", 12345);
  reply = Ask("TEST_AskVirtual", ask);
  EXPECT_EQ(IntOf(reply, "result"), ZU_ErrNotExist);
  VID_IDE_ReleaseFeedBackNetData(reply, NETDATA_TYPE_RAZ_PROTOCOL);
  DestroyCommonObj(ask);

  std::vector<Wrapped> all;
  ASSERT_TRUE(WaitFor([&] {
    all = WrappedSoFar();
    int seen = 0;
    for (const Wrapped& w : all) seen += w.command == "TEST_Question" || w.command == "TEST_Note";
    return seen == 2;
  }, 10000));
  for (const Wrapped& w : all) {
    if (w.command == "TEST_Question") {
      EXPECT_EQ(w.type, 1);
      EXPECT_EQ(w.cat, MSG_CATEGORY_REQUEST);
      EXPECT_EQ(w.conn, 4);
    } else if (w.command == "TEST_Note") {
      EXPECT_EQ(w.type, 0);
      EXPECT_EQ(w.cat, MSG_CATEGORY_NOTICE);
      EXPECT_EQ(w.conn, 4);
    }
  }
}

TEST_F(VirNetTest, ClosingTheLocalConnectionReportsEachVirtualConnectionOnce) {
  LearnBase(1);
  // Notices of one connection are dispatched by several threads: each change is awaited.
  std::vector<std::string> want = {"ADD:" + std::to_string(Packed(1))};
  auto change = [&](bool add, int index, const std::string& event) {
    SendChange(add, index);
    want.push_back(event);
    ASSERT_EQ(WaitEvents(want).events, want);
  };
  change(true, 2, "ADD:" + std::to_string(Packed(2)));
  change(true, 3, "ADD:" + std::to_string(Packed(3)));
  change(false, 2, "DEL:" + std::to_string(Packed(2)) + ":4");
  ASSERT_EQ(VAZ_UVE_EndNetWork("127.0.0.1", virPort, TYPE_CLIENT), ZU_ErrSuccess);
  want.push_back("DEL:" + std::to_string(Packed(1)) + ":4");
  want.push_back("DEL:" + std::to_string(Packed(3)) + ":4");
  DeviceView view = WaitEvents(want);
  EXPECT_EQ(view.events, want);  // nothing for the local connection itself
  for (int h : view.hndls) EXPECT_LT(h, 65536);
}

TEST_F(VirNetTest, VirtualConnectionsGetKeepAliveNotices) {
  LearnBase(5);
  ASSERT_TRUE(WaitFor([&] {
    for (const Wrapped& w : WrappedSoFar()) {
      if (w.command == "VID_IDE_KeepAlive" && w.conn == 5 && w.type == 0) return true;
    }
    return false;
  }, 12000));
}

TEST_F(VirNetTest, ForwardingToolsAreToldAboutEachOpenVirtualNetwork) {
  auto tools = [&] {
    std::lock_guard<std::mutex> g(relay.lock);
    return relay.tools;
  };
  // At connect: the configured virtual network, its address in the whole 16-byte field.
  ASSERT_TRUE(WaitFor([&] { return tools().size() == 1; }, 10000));
  EXPECT_EQ(tools()[0].port, virPort);
  EXPECT_EQ(tools()[0].type, TYPE_SERVER);
  EXPECT_EQ(tools()[0].ip, std::string("127.0.0.1\0\0\0\0\0\0\0", 16));

  // Opened at run time: the address as a text with its NUL, once per start.
  int extra = sdktest::FreePort();
  HCommonObj obj = nullptr;
  CreateCommonObj(&obj);
  SetInt(obj, "port", extra);
  for (int i = 0; i < 2; ++i) {
    void* reply = Ask("TEST_StartVirtual", obj);
    EXPECT_EQ(IntOf(reply, "result"), ZU_ErrSuccess);
    VID_IDE_ReleaseFeedBackNetData(reply, NETDATA_TYPE_RAZ_PROTOCOL);
  }
  ASSERT_TRUE(WaitFor([&] { return tools().size() == 3; }, 10000));
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(tools()[i].ip, std::string("127.0.0.1", 10));
    EXPECT_EQ(tools()[i].port, extra);
  }
  void* reply = Ask("TEST_EndVirtual", obj);
  EXPECT_EQ(IntOf(reply, "result"), ZU_ErrSuccess);
  VID_IDE_ReleaseFeedBackNetData(reply, NETDATA_TYPE_RAZ_PROTOCOL);
  DestroyCommonObj(obj);

  // A forwarding tool connecting afresh hears of the configured network only: the restarted
  // one was listed once, the ended one no more.
  size_t before = tools().size();
  {
    std::lock_guard<std::mutex> g(relay.lock);
    relay.added.clear();
  }
  ASSERT_EQ(VAZ_UVE_EndNetWork("127.0.0.1", toolPort, TYPE_SERVER), ZU_ErrSuccess);
  ASSERT_EQ(VAZ_UVE_StartNetWork("127.0.0.1", toolPort, TYPE_SERVER), ZU_ErrSuccess);
  ASSERT_TRUE(WaitFor([&] { return tools().size() > before; }, 30000));
  zuSleep(500);  // anything more would have arrived by now
  std::vector<ToolNotice> after = tools();
  ASSERT_EQ(after.size(), before + 1);
  EXPECT_EQ(after.back().port, virPort);
}

}  // namespace
