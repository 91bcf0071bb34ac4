// The virtual network's wrapper on its own: packed handles, the key stack, the reader of what
// the relay sends; and one virtual network in this process with a plain network as its relay,
// for the exact keys a send carries.

#include <gtest/gtest.h>
#include <string.h>

#include <climits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "NetWork/NetWork.h"
#include "NetWorkManager/CommandPro.h"
#include "SdkTestUtil.h"
#include "VirNet/VirNetWork.h"
#include "VirNet/VirWrapper.h"
#include "types/CommonObj.h"

namespace {

using namespace VID_IDEWORK_VIR_HH;

// Owns one common object for the length of a scope. It must not be copied, since both copies would
// destroy the same handle.
struct Obj {
  HCommonObj h = nullptr;
  Obj() { CreateCommonObj(&h); }
  ~Obj() { DestroyCommonObj(h); }
  void Int(const char* key, int v) { AddKeyValue(h, key, DC_TYPE_INT, &v, 1); }
  // Stores exactly the bytes of the string, so a terminating NUL is stored only if the string
  // itself contains it: "id" stores 2 bytes, std::string("CMD", 4) stores 4. AddKeyValue takes the
  // address of the pointer, not the pointer.
  void Bytes(const char* key, const std::string& b) {
    char* p = const_cast<char*>(b.data());
    AddKeyValue(h, key, DC_TYPE_BINARY, &p, static_cast<unsigned>(b.size()));
  }
  void Bool(const char* key, bool v) { AddKeyValue(h, key, DC_TYPE_BOOL, &v, 1); }
  // Copies the names out before the list is released. A set makes comparisons independent of the
  // order in which the object lists its keys.
  std::set<std::string> Keys() const {
    std::set<std::string> out;
    const char** keys = GetKeyList(h);
    for (int i = 0; keys != nullptr && keys[i] != nullptr; ++i) out.insert(keys[i]);
    ReleaseKeyList(h, keys);
    return out;
  }
};

// A packed handle is (local + 1) * 65536 + remote, so local 3 and remote 7 give 262151. The added
// 1 keeps every packed handle at 65536 or above, apart from the plain numbers below it. Local
// 32766 with remote 65535 gives exactly INT_MAX; local 32767 would need 32768 * 65536, one more
// than an int holds.
TEST(VirHandleTest, PackedHandlesFitAnIntAndSplitBack) {
  struct Case {
    int local, remote;
    bool ok;
    int packed;
  } cases[] = {
      {3, 7, true, 4 * 65536 + 7},
      {0, 0, true, 65536},
      {32766, 65535, true, INT_MAX},  // the largest local number the counter gives
      {32767, 0, false, 0},           // would overflow an int
      {0, 65536, false, 0},
      {0, -1, false, 0},
      {-1, 0, false, 0},
  };
  for (const Case& c : cases) {
    int packed = -1;
    EXPECT_EQ(PackVirHandle(c.local, c.remote, &packed), c.ok) << c.local << "/" << c.remote;
    if (!c.ok) continue;
    EXPECT_EQ(packed, c.packed);
    int local = -1, remote = -1;
    ASSERT_TRUE(SplitVirHandle(packed, &local, &remote));
    EXPECT_EQ(local, c.local);
    EXPECT_EQ(remote, c.remote);
  }
  int local, remote;
  // 65535 is the largest number whose upper half is zero. It would split into local number -1, so
  // it counts as a plain handle and is refused.
  EXPECT_FALSE(SplitVirHandle(65535, &local, &remote));
  EXPECT_FALSE(SplitVirHandle(-1, &local, &remote));
}

TEST(VirKeyStackTest, WritesTheLowestFreeLevelAndLeavesTheObjectAsItWas) {
  Obj o;
  o.Int("RAZ_VIR_SEND_CONN_0", 99);
  o.Int("other", 1);
  {
    // The inner scope sets the life of the stack: its destructor takes out the keys it pushed and
    // leaves RAZ_VIR_SEND_CONN_0, which was there before.
    CVirKeyStack keys(o.h);
    ASSERT_TRUE(keys.PushInt("RAZ_VIR_SEND_CONN_%d", 5));
    // The free level is looked up for each key pattern separately. CONN_0 is taken, so that value
    // went to level 1, while COMMAND still starts at level 0.
    ASSERT_TRUE(keys.PushText("RAZ_VIR_SEND_COMMAND_%d", "CMD"));
    EXPECT_EQ(o.Keys(), (std::set<std::string>{"RAZ_VIR_SEND_CONN_0", "RAZ_VIR_SEND_CONN_1",
                                               "RAZ_VIR_SEND_COMMAND_0", "other"}));
    // The reader takes the highest level.
    Obj copy;
    // Popping removes the key it reads, so it is done on a copy; otherwise the check after the
    // scope could not tell what the destructor removed. The pops give 5 from level 1, then 99 from
    // level 0, then fail because no level is left.
    CommomObjCopy(o.h, copy.h);
    int v = 0;
    ASSERT_TRUE(PopVirInt(copy.h, "RAZ_VIR_SEND_CONN_%d", &v));
    EXPECT_EQ(v, 5);
    ASSERT_TRUE(PopVirInt(copy.h, "RAZ_VIR_SEND_CONN_%d", &v));
    EXPECT_EQ(v, 99);
    EXPECT_FALSE(PopVirInt(copy.h, "RAZ_VIR_SEND_CONN_%d", &v));
  }
  EXPECT_EQ(o.Keys(), (std::set<std::string>{"RAZ_VIR_SEND_CONN_0", "other"}));
}

TEST(VirKeyStackTest, ALevelThatMakesTooLongAKeyCannotBeWritten) {
  Obj o;
  char key[32];
  // Takes levels 0 to 99, which makes 100 the lowest free one for the push below.
  for (int level = 0; level < 100; ++level) {
    snprintf(key, sizeof(key), "RAZ_VIR_SEND_COMMAND_%d", level);
    o.Int(key, level);
  }
  CVirKeyStack keys(o.h);
  EXPECT_FALSE(keys.PushText("RAZ_VIR_SEND_COMMAND_%d", "CMD"));  // level 100: 24 bytes
  // A count of 100 shows that the 23-character keys of levels 10 to 99 were still stored, and that
  // the refused push left nothing behind.
  EXPECT_EQ(o.Keys().size(), 100u);
}

TEST(VirWrapperTest, ChangeNoticesAreReadOnlyWhenComplete) {
  struct Case {
    const char* name;
    std::string drop;   // key left out
    std::string retype; // key stored as an int of 1 instead
    int index;
    VirInbound::Kind kind;
  } cases[] = {
      {"complete", "", "", 7, VirInbound::kChange},
      {"no socket", "ConnSock", "", 7, VirInbound::kIgnore},
      {"no source", "ConnSrcIP", "", 7, VirInbound::kIgnore},
      {"add flag as int", "", "IsAddConn", 7, VirInbound::kIgnore},
      {"address as int", "", "ConnDstIP", 7, VirInbound::kIgnore},
      {"index -1", "", "", -1, VirInbound::kIgnore},
      {"index 65536", "", "", 65536, VirInbound::kIgnore},
  };
  for (const Case& c : cases) {
    Obj o;
    o.Int("RAZ_VIR_MsgType_0", 0);
    // Leaves the key out, stores it as an int, or runs the normal setter. Each row thus differs
    // from the complete notice in at most one key, and a failure points at that key.
    auto put = [&](const char* key, auto setter) {
      if (c.drop == key) return;
      if (c.retype == key) {
        o.Int(key, 1);
        return;
      }
      setter();
    };
    put("IsAddConn", [&] { o.Bool("IsAddConn", true); });
    put("ConnIndex", [&] { o.Int("ConnIndex", c.index); });
    put("ConnType", [&] { o.Int("ConnType", 1); });
    put("ConnPort", [&] { o.Int("ConnPort", 7000); });
    put("ConnSrcIP", [&] { o.Bytes("ConnSrcIP", "198.51.100.23"); });  // no NUL
    // The length is given because a string built from the literal alone would stop at the embedded
    // NUL. The 25 characters and the NUL make 26 bytes, more than the 19 that the reader keeps.
    put("ConnDstIP", [&] { o.Bytes("ConnDstIP", std::string("198.51.100.200-and-beyond\0", 26)); });
    put("ConnSock", [&] { o.Int("ConnSock", 42); });
    // The second argument is the number of the local connection that brought the notice. With 3
    // and index 7 the handle becomes 4 * 65536 + 7.
    VirInbound in = ReadVirWrapper(o.h, 3);
    EXPECT_EQ(in.kind, c.kind) << c.name;
    // An ignored notice is judged by its kind alone; its other fields are not looked at.
    if (c.kind != VirInbound::kChange) continue;
    EXPECT_TRUE(in.add);
    EXPECT_EQ(in.handle, 4 * 65536 + 7);
    EXPECT_EQ(in.srcIp, "198.51.100.23");
    EXPECT_EQ(in.dstIp, "198.51.100.200-and-");  // 19 bytes
    EXPECT_EQ(in.port, 7000);
    EXPECT_EQ(in.sock, 42);
  }
}

TEST(VirWrapperTest, TunnelledMessagesNeedTheirRoutingKeys) {
  {
    Obj o;  // text data: the carrier keys give type and text; the remote id is terminated
    o.Int("RAZ_VIR_MsgType_0", 1);
    o.Int("RAZ_VIR_RECV_CONN_0", 9);
    o.Bytes("RAZ_VIR_RECV_Trans_0", "id-without-nul");
    o.Int("RAZ_VIR_SEND_MsgType_0", 0);
    o.Bytes("RAZ_VIR_SEND_MsgData_0", "hello");
    o.Int("payload", 1);
    // Local number 0 still adds 65536, so remote index 9 becomes handle 65545.
    VirInbound in = ReadVirWrapper(o.h, 0);
    ASSERT_EQ(in.kind, VirInbound::kMessage);
    EXPECT_EQ(in.handle, 65536 + 9);
    EXPECT_EQ(in.remoteId, "id-without-nul");
    EXPECT_TRUE(in.typeGiven);
    EXPECT_EQ(in.dataType, 0);
    EXPECT_TRUE(in.textGiven);
    EXPECT_EQ(in.text, "hello");
    EXPECT_EQ(o.Keys(), std::set<std::string>{"payload"});  // every routing key popped
  }
  {
    Obj o;  // a long remote id is cut to 127 bytes
    o.Int("RAZ_VIR_MsgType_0", 1);
    o.Int("RAZ_VIR_RECV_CONN_0", 9);
    o.Bytes("RAZ_VIR_RECV_Trans_0", std::string(300, 'x'));
    VirInbound in = ReadVirWrapper(o.h, 0);
    ASSERT_EQ(in.kind, VirInbound::kMessage);
    EXPECT_EQ(in.remoteId.size(), 127u);
    // The data type is optional: without its key the message is still accepted, and typeGiven
    // tells the caller that none was stated.
    EXPECT_FALSE(in.typeGiven);
  }
  // The two flags say whether a routing key is present at all, and connValue is used only if conn
  // is set. The last row has both keys in order, so only its kind of 2 can be the reason for
  // ignoring it.
  struct Case {
    const char* name;
    bool conn, trans;
    int connValue, kind;
  } ignored[] = {
      {"no remote index", false, true, 9, 1},
      {"no remote id", true, false, 9, 1},
      {"remote index 65536", true, true, 65536, 1},
      {"remote index -2", true, true, -2, 1},
      {"unknown kind", true, true, 9, 2},
  };
  for (const Case& c : ignored) {
    Obj o;
    o.Int("RAZ_VIR_MsgType_0", c.kind);
    if (c.conn) o.Int("RAZ_VIR_RECV_CONN_0", c.connValue);
    if (c.trans) o.Bytes("RAZ_VIR_RECV_Trans_0", "id");
    EXPECT_EQ(ReadVirWrapper(o.h, 0).kind, VirInbound::kIgnore) << c.name;
  }
  // An object without any wrapper key is ignored as well, not taken for a message.
  Obj plain;
  plain.Int("x", 1);
  EXPECT_EQ(ReadVirWrapper(plain.h, 0).kind, VirInbound::kIgnore);
}

// Type 0 means a text, so the data key must be there and hold bytes. Types 1 and 2 mean that the
// object itself is the data, so the data key must be absent, whatever it holds. Otherwise a
// handler that expects an object could be handed a text.
TEST(VirWrapperTest, TheStatedDataTypeMustMatchWhatIsCarried) {
  struct Case {
    const char* name;
    int type;
    bool text;       // "RAZ_VIR_SEND_MsgData_0" present as a text
    bool intData;    // "RAZ_VIR_SEND_MsgData_0" present as an int
    bool accepted;
  } cases[] = {
      {"text with its text", 0, true, false, true},
      {"text without a text", 0, false, false, false},
      {"text given as an int", 0, false, true, false},
      {"common object carrying a text", 1, true, false, false},
      {"binary object carrying a text", 2, true, false, false},
      {"binary object carrying an int", 2, false, true, false},
      {"common object alone", 1, false, false, true},
      {"binary object alone", 2, false, false, true},
      {"type 3", 3, false, false, false},
      {"type -1", -1, true, false, false},
  };
  for (const Case& c : cases) {
    // Each row needs a fresh object, because reading the wrapper pops its routing keys.
    Obj o;
    o.Int("RAZ_VIR_MsgType_0", 1);
    o.Int("RAZ_VIR_RECV_CONN_0", 9);
    o.Bytes("RAZ_VIR_RECV_Trans_0", "id");
    o.Int("RAZ_VIR_SEND_MsgType_0", c.type);
    if (c.text) o.Bytes("RAZ_VIR_SEND_MsgData_0", std::string("text", 5));
    if (c.intData) o.Int("RAZ_VIR_SEND_MsgData_0", 5);
    VirInbound in = ReadVirWrapper(o.h, 0);
    EXPECT_EQ(in.kind, c.accepted ? VirInbound::kMessage : VirInbound::kIgnore) << c.name;
  }
}

// ---- one virtual network in this process, a plain client network as its relay ----

struct Captured {
  // Guards the list, which the command callback fills while the test's own thread polls it.
  std::mutex lock;
  std::vector<std::map<std::string, std::string>> wrapped;  // key -> bytes or int text
};

// Flattens a received object into strings so that whole messages can be compared with ==. Ints
// become decimal text; other values keep their raw bytes, including a stored NUL.
ZuErr OnWrapped(const char*, void* data, tagNetDataType, tagNetTransferData, tagRAZConnHndl,
                void* user) {
  std::map<std::string, std::string> keys;
  const char** list = GetKeyList(data);
  for (int i = 0; list != nullptr && list[i] != nullptr; ++i) {
    unsigned type = 0, len = 0;
    // The type has to be known before the read: an int is written into the variable itself, while
    // bytes come back as a pointer and a length.
    if (GetValueTypeByKey(data, list[i]) == DC_TYPE_INT) {
      int v = 0;
      GetValueByKey(data, list[i], &type, &v, &len);
      keys[list[i]] = std::to_string(v);
    } else {
      const char* p = nullptr;
      GetValueByKey(data, list[i], &type, &p, &len);
      keys[list[i]] = std::string(p != nullptr ? p : "", len);
    }
  }
  // The names were copied into the map as its keys, so the list can go before the map is stored.
  ReleaseKeyList(data, list);
  Captured* c = static_cast<Captured*>(user);
  std::lock_guard<std::mutex> g(c->lock);
  c->wrapped.push_back(keys);
  return ZU_ErrSuccess;
}

// Init is given an event callback, but nothing here depends on events: the test finds its
// connections by polling.
void OnEvent(VID_IDEWORK_HH::EVENT_TYPE, tagRAZConnHndl, void*, VID_IDEWORK_HH::CNetWork*) {}

TEST(VirNetWorkTest, SendsCarryTheirRoutingKeysAtTheFreeLevel) {
  // Declared before the command processors and networks, so it outlives them and the pointer
  // registered below stays valid.
  Captured captured;
  // Relay and device share this process, so each has its own processor; the wrapper messages are
  // then handled by the relay's callback alone.
  CCommandPro relayPro;
  CCommandPro devicePro;
  relayPro.Init();
  devicePro.Init();
  relayPro.InsertCommandCB("VID_IDEWORK_VIR_SEND", OnWrapped, &captured, 0);
  int port = sdktest::FreePort();
  int dummy = 0;
  CVirNetWork device(&devicePro, TYPE_SERVER, "127.0.0.1", port, "vir", "");
  ASSERT_TRUE(device.Init(OnEvent, &dummy));
  ASSERT_EQ(device.Start(), ZU_ErrSuccess);
  VID_IDEWORK_HH::CNetWork relay(&relayPro, TYPE_CLIENT, "127.0.0.1", port, "relay", "");
  ASSERT_TRUE(relay.Init(OnEvent, &dummy));
  ASSERT_EQ(relay.Start(), ZU_ErrSuccess);

  // The relay announces remote index 7 once its connection is up.
  tagRAZConnHndl relayConn = {-1};
  // Connecting happens on other threads, so the handle is polled. The list belongs to the caller
  // here and is freed with delete[] in each round, also when it is still null.
  ASSERT_TRUE(sdktest::WaitFor([&] {
    tagRAZConnHndl* list = nullptr;
    int n = 0;
    relay.GetConnHndls(&list, &n);
    if (n > 0) relayConn = list[0];
    delete[] list;
    return n > 0;
  }, 10000));
  Obj change;
  change.Int("RAZ_VIR_MsgType_0", 0);
  change.Bool("IsAddConn", true);
  change.Int("ConnIndex", 7);
  change.Int("ConnType", 1);
  change.Int("ConnPort", port);
  change.Bytes("ConnSrcIP", std::string("198.51.100.9", 13));
  change.Bytes("ConnDstIP", std::string("127.0.0.1", 10));
  change.Int("ConnSock", 5);
  // The reader is not given the command name: RAZ_VIR_MsgType_0 with the value 0 is what makes
  // this a change notice. The device has no virtual handle to send to until it has processed it.
  ASSERT_EQ(relay.SendMsg(relayConn, NETDATA_TYPE_RAZ_PROTOCOL, change.h, "CHANGE",
                          MSG_CATEGORY_NOTICE, nullptr),
            ZU_ErrSuccess);
  tagRAZConnHndl virConn = {-1};
  ASSERT_TRUE(sdktest::WaitFor([&] {
    tagRAZConnHndl* list = nullptr;
    int n = 0;
    device.GetConnHndls(&list, &n);
    if (n > 0) virConn = list[0];
    delete[] list;
    return n == 1;
  }, 10000));
  // The lower half is the index the relay announced. The upper half depends on the number of the
  // local connection, so it is not fixed here.
  EXPECT_EQ(virConn.number % 65536, 7);

  // Text goes in an object made to carry it: six keys, each at level 0.
  char text[] = "abc";
  ASSERT_EQ(device.SendMsg(virConn, NETDATA_TYPE_CONFIG, text, "CMD", MSG_CATEGORY_NOTICE,
                           nullptr),
            ZU_ErrSuccess);
  // An object that holds a level-0 routing key already gets level 1, and comes back as it was.
  Obj mine;
  mine.Int("RAZ_VIR_SEND_CONN_0", 1234);
  ASSERT_EQ(device.SendMsg(virConn, NETDATA_TYPE_RAZ_PROTOCOL, mine.h, "CMD2",
                           MSG_CATEGORY_NOTICE, nullptr),
            ZU_ErrSuccess);
  // SendMsg adds its keys to the caller's own object and must have removed them again by the time
  // it returns.
  EXPECT_EQ(mine.Keys(), std::set<std::string>{"RAZ_VIR_SEND_CONN_0"});

  ASSERT_TRUE(sdktest::WaitFor([&] {
    std::lock_guard<std::mutex> g(captured.lock);
    return captured.wrapped.size() >= 2;
  }, 10000));
  std::vector<std::map<std::string, std::string>> got;
  {
    std::lock_guard<std::mutex> g(captured.lock);
    got = captured.wrapped;
  }
  // Keep-alives may come in between; pick the two sends by their command.
  std::map<std::string, std::map<std::string, std::string>> byCommand;
  // The stored command includes its NUL, so the lookups below must include it too: "CMD" is found
  // under 4 bytes, "CMD2" under 5. A later message with the same command would replace the earlier
  // one.
  for (auto& w : got) byCommand[w["RAZ_VIR_SEND_COMMAND_0"]] = w;
  // The whole map is compared, so a surplus key fails the test just as a missing one does. The
  // connection value is 7, the remote index, not the packed handle, because the relay knows only
  // its own numbers.
  std::map<std::string, std::string> want = {
      {"RAZ_VIR_SEND_MsgType_0", "0"},
      {"RAZ_VIR_SEND_MsgData_0", std::string("abc", 4)},
      {"RAZ_VIR_SEND_CONN_0", "7"},
      {"RAZ_VIR_SEND_COMMAND_0", std::string("CMD", 4)},
      {"RAZ_VIR_SEND_TYPE_0", "0"},
      {"RAZ_VIR_SEND_MsgCat_0", "1"},
  };
  EXPECT_EQ(byCommand[std::string("CMD", 4)], want);
  auto& second = byCommand[std::string("CMD2", 5)];
  // The application's own value stays at level 0 and the routing value sits above it. A reader
  // that takes the highest level gets 7 first and leaves 1234 in place.
  EXPECT_EQ(second["RAZ_VIR_SEND_CONN_0"], "1234");
  EXPECT_EQ(second["RAZ_VIR_SEND_CONN_1"], "7");

  // Refusals: a plain handle, a pack type outside 0-2, a reply without the request's id.
  EXPECT_EQ(device.SendMsg(tagRAZConnHndl{5}, NETDATA_TYPE_RAZ_PROTOCOL, mine.h, "X",
                           MSG_CATEGORY_NOTICE, nullptr),
            ZU_ErrParamerErr);
  EXPECT_EQ(device.SendMsg(virConn, NETDATA_TYPE_MAX, mine.h, "X", MSG_CATEGORY_NOTICE, nullptr),
            ZU_ErrTypeErr);
  EXPECT_EQ(device.SendMsgFeedBack(virConn, NETDATA_TYPE_RAZ_PROTOCOL, mine.h, "X",
                                   tagNetTransferData{nullptr}, MSG_CATEGORY_DATAFEEDBACK),
            ZU_ErrParamerErr);
  // The refused sends must not leave routing keys in the object either.
  EXPECT_EQ(mine.Keys(), std::set<std::string>{"RAZ_VIR_SEND_CONN_0"});

  // The record of the virtual connection; the local connection itself is not listed.
  tagRAZConnInfo info;
  ASSERT_EQ(device.GetConnInfo(virConn, info), ZU_ErrSuccess);
  EXPECT_STREQ(info.szSrcIp, "198.51.100.9");
  EXPECT_STREQ(info.szDstIp, "127.0.0.1");
  // The next number has the same local half but remote index 8, which was never announced, so
  // there is no record for it.
  EXPECT_EQ(device.GetConnInfo(tagRAZConnHndl{virConn.number + 1}, info), ZU_ErrNotExist);

  // Both networks are shut down while their processors and the captured list still exist, since
  // callbacks may arrive until then.
  relay.UnInit();
  device.UnInit();
}

}  // namespace
