// The three modules between two processes: this test as the central, the peer program as the
// device with VAZ_UVE_Init's modules.

#include <fstream>
#include <sstream>

#include "SdkTestUtil.h"
#include "ZuTestSupport.h"
#include "raz/DAD_Ezadiz.h"
#include "raz/RAD_Izovid.h"
#include "raz/REV_Azadid.h"
#include "raz/VID_IDE_SDK.h"
#include "types/CommonObj.h"

namespace {

// Gives an empty string when the file cannot be opened, so a wait may call it before the peer has
// written anything.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Values {
  std::mutex lock;
  std::vector<std::string> got;
};

// Joins the three parts into one string, such as "w/k/peer-123", so one comparison covers them
// all. The lock is the one the test takes when it looks at got.
ZuErr OnValue(tagRAZConnHndl, const char* wnd, const char* key, const char* value, void* user) {
  auto* v = static_cast<Values*>(user);
  std::lock_guard<std::mutex> g(v->lock);
  v->got.push_back(std::string(wnd) + "/" + key + "/" + value);
  return ZU_ErrSuccess;
}

class PeerTest : public zu::test::TempDirTest {
 protected:
  // The order matters: the peer must be listening before the client network starts, and Conn()
  // must give a real connection before a test sends to it. The three modules are created on sdk
  // last.
  void SetUp() override {
    TempDirTest::SetUp();
    peer.reset(new sdktest::Peer(Path("peer"), 0));
    ASSERT_TRUE(peer->StartOnFreePort());
    sdk = NET_Create();  // no config.xml here: no networks of its own
    ASSERT_NE(sdk, nullptr);
    ASSERT_TRUE(NET_Start(sdk));
    ASSERT_EQ(NET_StartNetWork(sdk, "127.0.0.1", peer->Port(), TYPE_CLIENT), ZU_ErrSuccess);
    ASSERT_TRUE(sdktest::WaitFor([this] { return Conn().number >= 0; }, 10000));
    logger = Logger_Create(sdk, 10, 1 << 20, "logs");
    status = REV_AZADID_NAME::Status_Create(sdk);
    config = Config_Create(sdk);
    ASSERT_TRUE(logger != nullptr && status != nullptr && config != nullptr);
  }
  // The modules go before the sdk they were created on. The peer's main returns 0 only after its
  // SIGTERM loop; its setup failures return 2 to 5.
  void TearDown() override {
    Logger_Destroy(logger);
    REV_AZADID_NAME::Status_Destroy(status);
    Config_Destroy(config);
    NET_Destroy(sdk);
    EXPECT_EQ(peer->Stop(SIGTERM), 0);  // the peer ends cleanly
    TempDirTest::TearDown();
  }
  // The number is copied out before the list is handed back, because the list must not be read
  // after NET_PutConnHndls. With no connection the result is -1, which SetUp polls on.
  tagRAZConnHndl Conn() {
    tagRAZConnHndl* list = nullptr;
    int n = 0;
    NET_GetConnHndls(sdk, &list, &n);
    tagRAZConnHndl h = {n > 0 ? list[0].number : -1};
    NET_PutConnHndls(sdk, list);
    return h;
  }
  // Logger_AddLogTo takes a va_list, so this wrapper turns a plain argument list into one.
  ZuErr LogTo(const char* section, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    ZuErr e = Logger_AddLogTo(logger, Conn(), LOGLEVEL_WARNING, "peer.log", section, fmt, args);
    va_end(args);
    return e;
  }
  ZuErr Item(const char* key, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    ZuErr e = Config_SetConfigItem(config, Conn(), key, fmt, args);
    va_end(args);
    return e;
  }
  // Copies the value stream before both buffers are released. A failed fetch gives "", so a wait
  // that searches the result just tries again.
  std::string ValueStream() {
    char* v = nullptr;
    char* a = nullptr;
    if (Config_GetConfigStream(config, Conn(), &v, &a) != ZU_ErrSuccess) return "";
    std::string out = v;
    Config_DestoryConfigStream(config, v, a);
    return out;
  }

  std::unique_ptr<sdktest::Peer> peer;
  HANDLE_VID_IDE_SDK sdk = nullptr;
  HANDLE_RAD_Izovid logger = nullptr;
  REV_AZADID_NAME::HANDLE_REV_AZADID status = nullptr;
  HANDLE_DAD_Ezadiz config = nullptr;
};

TEST_F(PeerTest, LinesValuesAndSettingsCrossProcesses) {
  // A log line reaches the peer's callback.
  ASSERT_EQ(LogTo("sec", "from %s", "central"), ZU_ErrSuccess);
  // The peer writes level, file, section and content with bars between them. Comparing the whole
  // file also shows that the line arrived once.
  ASSERT_TRUE(sdktest::WaitFor(
      [this] { return Read(Path("peer/lines.txt")) == "2|peer.log|sec|from central\n"; }, 5000))
      << Read(Path("peer/lines.txt"));

  // A poll makes the peer's publisher answer.
  Values values;
  // The receiver is registered before the poll, so that the answer finds it in place.
  ASSERT_EQ(REV_AZADID_NAME::Status_RegItemRecv(status, OnValue, &values), ZU_ErrSuccess);
  ASSERT_EQ(REV_AZADID_NAME::Status_RefreshItem(status, "w"), ZU_ErrSuccess);
  ASSERT_TRUE(sdktest::WaitFor([&] {
    std::lock_guard<std::mutex> g(values.lock);
    return values.got.size() == 1;
  }, 5000));
  EXPECT_EQ(values.got[0], "w/k/peer-" + std::to_string(peer->Pid()));

  // Settings: fetch, set one item, refuse a malformed stream.
  std::string before = ValueStream();
  // 80 is the value the peer stored before it printed READY.
  ASSERT_NE(before.find("80</port>"), std::string::npos) << before;
  ASSERT_EQ(Item("root\\net\\port", "%d", 443), ZU_ErrSuccess);
  // Success from the set call does not show that the peer has applied it, so the stream is fetched
  // until 443 appears.
  ASSERT_TRUE(sdktest::WaitFor([this] { return ValueStream().find("443</port>") != std::string::npos; },
                               5000));
  std::string good = ValueStream();
  // The port element is closed by another tag. Sending still succeeds; the refusal shows only in
  // what the peer keeps.
  ASSERT_EQ(Config_SetConfigStream(config, Conn(), "<root><port>1</nope></root>", "<root/>"),
            ZU_ErrSuccess);
  // Acts as a marker: once "after" can be fetched, the malformed stream sent before it has had its
  // turn, and the port can be checked.
  ASSERT_EQ(Item("root\\name", "%s", "after"), ZU_ErrSuccess);  // sent after the stream
  ASSERT_TRUE(sdktest::WaitFor([this] { return ValueStream().find("after") != std::string::npos; },
                               5000));
  std::string after = ValueStream();
  // Still 443 and not the 1 of the refused stream.
  EXPECT_NE(after.find("443</port>"), std::string::npos) << after;
  EXPECT_EQ(Read(Path("peer/store.xml")), after);
}

}  // namespace
