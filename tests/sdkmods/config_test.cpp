// Remote configuration with a real store: items converted by their registered type, streams
// fetched and loaded over a loopback network, malformed streams that change nothing.

#include <atomic>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "DAD_Ezadiz/IVEConfig.h"
#include "ModTestUtil.h"
#include "raz/DAD_Ezadiz.h"
#include "xml/ZuConfig.h"

using DAD_EZADIZ::CIVEConfig;

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Hands one key and value straight to the static command handler, with a made-up transfer id and
// connection 1. No network takes part, so the handler's own result comes back directly.
ZuErr Item(CIVEConfig* c, const char* key, const std::string& value) {
  modtest::Obj o;
  o.Text("ITEM_KEY", key).Text("ITEM_VALUE", value);
  return CIVEConfig::OnCommand("DAD_EZADIZ_COMMOND_SETITEM", o.get(), NETDATA_TYPE_RAZ_PROTOCOL,
                               tagNetTransferData{"id"}, tagRAZConnHndl{1}, c);
}

// Counts the store events reported to OnEvent. The counters are atomic because the network tests
// poll them from the test thread while the callback may run on another.
struct Events {
  std::atomic<int> get{0};
  std::atomic<int> set{0};
};

ZuErr OnEvent(tagRAZConnHndl, tagDAD_Ezadiz_Event ev, void* user) {
  auto* e = static_cast<Events*>(user);
  (ev == DAD_EZADIZ_GETSTREAM ? e->get : e->set)++;
  return ZU_ErrSuccess;
}

// The limits here decide what the tests expect: root\i takes 0 to 100 and root\s up to 20
// characters. A failed ASSERT leaves this function but not the SetUp that called it.
void RegisterKeys(HZUConfig cfg) {
  ZuAttribIntRange ir = {0, 100};
  ZuAttribFloatRange fr = {-10, 10};
  ASSERT_EQ(zuCfgRegistAttribValueInt(cfg, "root\\i", ir, nullptr, 1), 0);
  ASSERT_EQ(zuCfgRegistAttribValueFloat(cfg, "root\\f", fr, nullptr, 0), 0);
  ASSERT_EQ(zuCfgRegistAttribValueString(cfg, "root\\s", 20, nullptr, nullptr), 0);
  ASSERT_EQ(zuCfgRegistAttribValueBool(cfg, "root\\b", nullptr, 0), 0);
  ZuAttribEnumRange er;
  memset(&er, 0, sizeof er);
  ASSERT_EQ(zuCfgRegistAttribValueEnum(cfg, "root\\e", er, nullptr, 0), 0);
  ZuAttribSystemTimeRange tr;
  memset(&tr, 0, sizeof tr);
  ZuSystemTime def = {};
  ASSERT_EQ(zuCfgRegistAttribValueTime(cfg, "root\\t", tr, nullptr, &def), 0);
}

// Holds a module on an SDK that is not started, so the tests call the handler themselves. SetUp
// leaves RegConfig to the tests, because one of them checks the answer given before a store is
// registered.
class ConfigUnitTest : public zu::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    sdk = NET_Create();
    ASSERT_NE(sdk, nullptr);
    module = new CIVEConfig(sdk);
    ASSERT_EQ(module->Init(), ZU_ErrSuccess);
    cfg = zuCfgCreate(Path("store.xml").c_str(), nullptr);
    ASSERT_NE(cfg, nullptr);
    RegisterKeys(cfg);
  }
  void TearDown() override {
    delete module;
    zuCfgDestroy(cfg);
    NET_Destroy(sdk);
    TempDirTest::TearDown();
  }
  HANDLE_VID_IDE_SDK sdk = nullptr;
  CIVEConfig* module = nullptr;
  HZUConfig cfg = nullptr;
};

TEST_F(ConfigUnitTest, ItemsAreConvertedByTheirRegisteredType) {
  EXPECT_EQ(Item(module, "root\\i", "5"), ZU_UnInit);  // before a store is registered
  EXPECT_EQ(module->RegConfig(nullptr, nullptr, nullptr), ZU_ErrParamerErr);
  ASSERT_EQ(module->RegConfig(cfg, nullptr, nullptr), ZU_ErrSuccess);
  struct Case {
    const char* name;
    const char* key;
    std::string text;
    ZuErr want;
  };
  // The cases share one store, and a refused value must leave the earlier one in place: root\i
  // takes 42, then refuses 4000000000, which is above 100 and beyond a 32-bit int, and still reads
  // 42 below. The 21 characters for root\s are one over its limit.
  const std::vector<Case> cases = {
      {"int", "root\\i", "42", ZU_ErrSuccess},
      {"int out of range", "root\\i", "4000000000", ZU_ErrParamerErr},
      {"float", "root\\f", "2.5", ZU_ErrSuccess},
      {"string with blanks", "root\\s", "a b c", ZU_ErrSuccess},
      {"string too long", "root\\s", std::string(21, 'x'), ZU_ErrParamerErr},
      {"bool one", "root\\b", "1", ZU_ErrSuccess},
      {"enum", "root\\e", "3", ZU_ErrSuccess},
      {"time", "root\\t", "2024-01-02 03:04:05", ZU_ErrSuccess},
      {"unregistered", "root\\none", "1", ZU_ErrTypeErr},
  };
  for (const Case& c : cases) EXPECT_EQ(Item(module, c.key, c.text), c.want) << c.name;
  int i = 0;
  float f = 0;
  char s[512];
  ZuSystemTime t = {};
  EXPECT_EQ(zuCfgGetAttribValueInt(cfg, "root\\i", &i), 0);
  EXPECT_EQ(i, 42);
  EXPECT_EQ(zuCfgGetAttribValueFloat(cfg, "root\\f", &f), 0);
  EXPECT_EQ(f, 2.5f);
  EXPECT_EQ(zuCfgGetAttribValueString(cfg, "root\\s", s), 0);
  EXPECT_STREQ(s, "a b c");
  EXPECT_EQ(zuCfgGetAttribValueBool(cfg, "root\\b", &i), 0);
  EXPECT_EQ(i, 1);
  // A text that is no number is accepted for a bool and stored as 0. The value was 1 just before,
  // so reading 0 shows that a write took place.
  EXPECT_EQ(Item(module, "root\\b", "x"), ZU_ErrSuccess);
  EXPECT_EQ(zuCfgGetAttribValueBool(cfg, "root\\b", &i), 0);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(zuCfgGetAttribValueTime(cfg, "root\\t", &t), 0);
  EXPECT_EQ(t.wHour, 3);
  EXPECT_EQ(t.wSecond, 5);
  EXPECT_EQ(zuCfgGetAttribValueEnum(cfg, "root\\e", &i), 0);
  EXPECT_EQ(i, 3);
  // Received texts without their NUL are refused.
  modtest::Obj cut;
  // Bytes adds no terminator, so the value is exactly two bytes long. 77 lies within 0 to 100,
  // which leaves the missing NUL as the reason for the refusal, and root\i must keep 42.
  cut.Text("ITEM_KEY", "root\\i").Bytes("ITEM_VALUE", "77");
  EXPECT_EQ(CIVEConfig::OnCommand("DAD_EZADIZ_COMMOND_SETITEM", cut.get(), NETDATA_TYPE_RAZ_PROTOCOL,
                                  tagNetTransferData{"id"}, tagRAZConnHndl{1}, module),
            ZU_ErrReceiveDataErr);
  EXPECT_EQ(zuCfgGetAttribValueInt(cfg, "root\\i", &i), 0);
  EXPECT_EQ(i, 42);
}

TEST_F(ConfigUnitTest, MalformedValueStreamChangesNothing) {
  Events ev;
  ASSERT_EQ(module->RegConfig(cfg, OnEvent, &ev), ZU_ErrSuccess);
  ASSERT_EQ(Item(module, "root\\i", "9"), ZU_ErrSuccess);
  const std::string before = Read(Path("store.xml"));
  const std::string attributes = zuCfgGetAttStream(cfg, nullptr);
  // The streams fail in different ways: a closing tag that does not match, a root element with
  // another name, and a character reference where root\i needs a number. The attribute stream is
  // the store's own, so the value stream must be the cause of each refusal.
  for (std::string bad : {std::string("<root><i>1</x></root>"), std::string("<other/>"),
                          std::string("<root><i>&#x4101;</i></root>")}) {
    modtest::Obj o;
    o.Text("VALUE_STREAM", bad).Text("ATTRI_STREAM", attributes);
    EXPECT_EQ(CIVEConfig::OnCommand("DAD_EZADIZ_COMMOND_SETSTREAM", o.get(),
                                    NETDATA_TYPE_RAZ_PROTOCOL, tagNetTransferData{"id"},
                                    tagRAZConnHndl{1}, module),
              ZU_ErrNullReturn)
        << bad;
    EXPECT_EQ(Read(Path("store.xml")), before);
    int i = 0;
    EXPECT_EQ(zuCfgGetAttribValueInt(cfg, "root\\i", &i), 0);
    EXPECT_EQ(i, 9);
  }
  EXPECT_EQ(ev.set.load(), 0);
}

// One module plays both parts: a request sent from the client end arrives at the server end of the
// same SDK and is answered by the same module from cfg. SetUp stores 12 in root\i as a known start
// value.
class ConfigNetTest : public modtest::LoopbackTest {
 protected:
  void SetUp() override {
    LoopbackTest::SetUp();
    module = new CIVEConfig(sdk);
    ASSERT_EQ(module->Init(), ZU_ErrSuccess);
    cfg = zuCfgCreate(Path("store.xml").c_str(), nullptr);
    RegisterKeys(cfg);
    ASSERT_EQ(zuCfgSetAttribValueInt(cfg, "root\\i", 12), 0);
  }
  // Called by the base TearDown while the SDK still exists. The module must go before the store,
  // because it may be answering from it until it is deleted.
  void DestroyModules() override {
    delete module;
    zuCfgDestroy(cfg);
  }
  ZuErr SetItem(const char* key, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    ZuErr e = module->SetConfigItem(ClientEnd(), key, fmt, args);
    va_end(args);
    return e;
  }
  CIVEConfig* module = nullptr;
  HZUConfig cfg = nullptr;
  Events ev;
};

TEST_F(ConfigNetTest, StreamsTravelBothWays) {
  char* values = nullptr;
  char* attributes = nullptr;
  // Before a store is registered the request is not answered.
  EXPECT_EQ(module->GetConfigStream(ClientEnd(), &values, &attributes), ZU_ErrTimeOut);
  ASSERT_EQ(module->RegConfig(cfg, OnEvent, &ev), ZU_ErrSuccess);
  ASSERT_EQ(module->GetConfigStream(ClientEnd(), &values, &attributes), ZU_ErrSuccess);
  EXPECT_EQ(std::string(values), std::string(zuCfgGetValStream(cfg, nullptr)));
  EXPECT_EQ(std::string(attributes), std::string(zuCfgGetAttStream(cfg, nullptr)));
  // The event is reported after the reply has gone.
  EXPECT_TRUE(sdktest::WaitFor([this] { return ev.get.load() == 1; }, 5000));
  // Load an edited copy back.
  std::string edited = values;
  // Searching for the number together with its closing tag finds the value of an element and not
  // some other 12. Two digits replace two digits, so the rest of the stream stays as it was.
  size_t at = edited.find("12</i>");
  ASSERT_NE(at, std::string::npos);
  edited.replace(at, 2, "34");
  ASSERT_EQ(module->SetConfigStream(ClientEnd(), edited.c_str(), attributes), ZU_ErrSuccess);
  ASSERT_TRUE(sdktest::WaitFor([this] { return ev.set.load() == 1; }, 5000));
  int i = 0;
  EXPECT_EQ(zuCfgGetAttribValueInt(cfg, "root\\i", &i), 0);
  EXPECT_EQ(i, 34);
  DAD_Ezadiz_DestoryConfigStream(values, attributes);
  // A single item, cut to 255 bytes on the way.
  ASSERT_EQ(SetItem("root\\i", "%d", 56), ZU_ErrSuccess);
  ASSERT_TRUE(sdktest::WaitFor([this] {
    int v = 0;
    return zuCfgGetAttribValueInt(cfg, "root\\i", &v) == 0 && v == 56;
  }, 5000));
  EXPECT_EQ(module->SetConfigStream(ClientEnd(), nullptr, "x"), ZU_ErrParamerErr);
  EXPECT_EQ(module->GetConfigStream(ClientEnd(), nullptr, &attributes), ZU_ErrParamerErr);
}

// Stands in for the module and answers with the value stream alone. The command and transfer of
// the request are passed back so that the reply can be matched to the waiting GetConfigStream
// call.
ZuErr HalfReply(const char* command, void*, tagNetDataType, tagNetTransferData transfer,
                tagRAZConnHndl conn, void* user) {
  modtest::Obj reply;
  reply.Text("VALUE_STREAM", "<root />");
  return NET_SendMsgFeedBack(static_cast<HANDLE_VID_IDE_SDK>(user), conn, command, transfer,
                             NETDATA_TYPE_RAZ_PROTOCOL, reply.get(), MSG_CATEGORY_DATAFEEDBACK);
}

TEST_F(ConfigNetTest, ReplyWithoutTheAttributeStreamIsRefused) {
  // No store registered here: only the stand-in below answers.
  NET_RegisterCommandCB(sdk, "DAD_EZADIZ_COMMOND_GETSTREAM", HalfReply, sdk);
  char* values = reinterpret_cast<char*>(1);
  char* attributes = reinterpret_cast<char*>(1);
  EXPECT_EQ(module->GetConfigStream(ClientEnd(), &values, &attributes), ZU_ErrReceiveDataErr);
  EXPECT_EQ(values, reinterpret_cast<char*>(1));  // untouched
  NET_UnRegisterPortCommandCBWait(sdk, 0, "DAD_EZADIZ_COMMOND_GETSTREAM", HalfReply, sdk);
}

// Thread 0 writes 0 to 9 into root\i while two others fetch the streams ten times each, so 20
// fetches compete with 10 writes. The numbers lie within 0 to 100, so no write has a valid reason
// to be refused.
TEST_F(ConfigNetTest, ParallelRequestsShareTheStore) {
  ASSERT_EQ(module->RegConfig(cfg, OnEvent, &ev), ZU_ErrSuccess);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < 10; ++n) {
        char* v = nullptr;
        char* a = nullptr;
        if (t == 0) {
          if (SetItem("root\\i", "%d", n) != ZU_ErrSuccess) ++failures;
          continue;
        }
        // The order of the conditions matters: the strings are built only after a successful
        // fetch, because v and a start out null.
        if (module->GetConfigStream(ClientEnd(), &v, &a) != ZU_ErrSuccess ||
            std::string(v).find("<root>") == std::string::npos ||
            std::string(a).find("AttribType") == std::string::npos) {
          ++failures;
        }
        DAD_Ezadiz_DestoryConfigStream(v, a);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace

namespace {

// A value stream of exactly `bytes` bytes that sets root\i to 7: an unregistered element
// carries the padding.
std::string PaddedValues(size_t bytes) {
  // head has 19 characters and tail 13, so 1000 bytes take 968 of padding. bytes must be at least
  // 32, or the unsigned subtraction below wraps to a huge length.
  const std::string head = "<root><i>7</i><pad>";
  const std::string tail = "</pad></root>";
  return head + std::string(bytes - head.size() - tail.size(), 'p') + tail;
}

// Calls the handler directly, like Item. Text adds a NUL to each stream, so one of 1048576
// characters is put into the object as 1048577 bytes, and the bound must count the characters
// without it.
ZuErr SetStream(CIVEConfig* c, const std::string& values, const std::string& attributes) {
  modtest::Obj o;
  o.Text("VALUE_STREAM", values).Text("ATTRI_STREAM", attributes);
  return CIVEConfig::OnCommand("DAD_EZADIZ_COMMOND_SETSTREAM", o.get(), NETDATA_TYPE_RAZ_PROTOCOL,
                               tagNetTransferData{"id"}, tagRAZConnHndl{1}, c);
}

TEST_F(ConfigNetTest, StreamsAboveTheBoundAreRefusedAndEveryStoredOneCanBeFetched) {
  ASSERT_EQ(module->RegConfig(cfg, OnEvent, &ev), ZU_ErrSuccess);
  const std::string attributes = zuCfgGetAttStream(cfg, nullptr);
  const size_t bound = 1048576;  // the longest stream a peer may load
  // One byte over: refused before the store is touched, in either stream.
  const std::string storeBefore = Read(Path("store.xml"));
  EXPECT_EQ(SetStream(module, PaddedValues(bound + 1), attributes), ZU_ErrReceiveDataErr);
  // Here the value stream is short and the attribute stream is too long by the blanks added at its
  // end, which shows that the second stream is checked too.
  EXPECT_EQ(SetStream(module, PaddedValues(1000), attributes + std::string(bound, ' ')),
            ZU_ErrReceiveDataErr);
  int i = 0;
  EXPECT_EQ(zuCfgGetAttribValueInt(cfg, "root\\i", &i), 0);
  EXPECT_EQ(i, 12);
  EXPECT_TRUE(Read(Path("store.xml")) == storeBefore) << "the store file changed";
  EXPECT_EQ(ev.set.load(), 0);
  // At the bound: loaded, and the stored configuration is fetched again in one reply.
  ASSERT_EQ(SetStream(module, PaddedValues(bound), attributes), ZU_ErrSuccess);
  EXPECT_EQ(zuCfgGetAttribValueInt(cfg, "root\\i", &i), 0);
  EXPECT_EQ(i, 7);
  char* values = nullptr;
  char* fetched = nullptr;
  ASSERT_EQ(module->GetConfigStream(ClientEnd(), &values, &fetched), ZU_ErrSuccess);
  EXPECT_TRUE(std::string(values) == std::string(zuCfgGetValStream(cfg, nullptr)));
  // The padding element is not registered, yet it must come back with the stored configuration. Up
  // to 99 bytes may be missing, which leaves room for the store's own formatting.
  EXPECT_GT(strlen(values), bound - 100);
  DAD_Ezadiz_DestoryConfigStream(values, fetched);
}

}  // namespace
