#ifndef ZU_TESTS_SDKMODS_MODTESTUTIL_H
#define ZU_TESTS_SDKMODS_MODTESTUTIL_H

// A network SDK in the test's folder whose server network has one client connection from the
// same manager: two connections, one at each end, both dispatched by the same registry.

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "SdkTestUtil.h"
#include "ZuTestSupport.h"
#include "raz/VID_IDE_SDK.h"
#include "types/CommonObj.h"

namespace modtest {

// Keys and type tags of one received object.
struct Seen {
  std::string command;
  int conn;
  std::vector<std::pair<std::string, unsigned>> keys;
};

class LoopbackTest : public zu::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    port = sdktest::FreePort();
    ASSERT_GT(port, 0);
    sdktest::WriteFile("config.xml", sdktest::ConfigXml({{true, "127.0.0.1", port, "srv"}}));
    sdk = NET_Create();
    ASSERT_NE(sdk, nullptr);
    NET_RegisterCommandCB(sdk, RAZ_EVENT_COMMAND_ADDCONN, OnConn, this);
    NET_RegisterForwordCB(sdk, OnForward, this);
    ASSERT_TRUE(NET_Start(sdk));
    ASSERT_EQ(NET_StartNetWork(sdk, "127.0.0.1", port, TYPE_CLIENT), ZU_ErrSuccess);
    ASSERT_TRUE(sdktest::WaitFor([this] { return Conns().size() == 2; }, 10000));
  }
  void TearDown() override {
    DestroyModules();
    NET_Destroy(sdk);
    TempDirTest::TearDown();
  }
  // Modules go before the network SDK.
  virtual void DestroyModules() {}

  std::vector<int> Conns() {
    std::lock_guard<std::mutex> g(lock);
    return std::vector<int>(conns.begin(), conns.end());
  }
  std::vector<Seen> Received(const std::string& command) {
    std::lock_guard<std::mutex> g(lock);
    std::vector<Seen> out;
    for (const Seen& s : seen) {
      if (s.command == command) out.push_back(s);
    }
    return out;
  }
  // The connection at the client end (the one the client network made).
  tagRAZConnHndl ClientEnd() {
    for (int c : Conns()) {
      tagRAZConnInfo info;
      tagRAZConnHndl h = {c};
      if (NET_GetConnInfo(sdk, h, &info) == ZU_ErrSuccess && info.emType == TYPE_CLIENT) return h;
    }
    return tagRAZConnHndl{-1};
  }

  static ZuErr OnConn(const char*, void*, tagNetDataType, tagNetTransferData, tagRAZConnHndl conn,
                      void* user) {
    auto* self = static_cast<LoopbackTest*>(user);
    std::lock_guard<std::mutex> g(self->lock);
    self->conns.insert(conn.number);
    return ZU_ErrSuccess;
  }
  static ZuErr OnForward(const char* command, void* data, tagNetDataType type, tagNetTransferData,
                         tagRAZConnHndl conn, void* user, MsgCategoray) {
    auto* self = static_cast<LoopbackTest*>(user);
    Seen s{command != nullptr ? command : "", conn.number, {}};
    if (data != nullptr && type != NETDATA_TYPE_CONFIG) {
      const char** keys = GetKeyList(data);
      for (int i = 0; keys != nullptr && keys[i] != nullptr; ++i) {
        s.keys.emplace_back(keys[i], GetValueTypeByKey(data, keys[i]));
      }
      if (keys != nullptr) ReleaseKeyList(data, keys);
    }
    std::lock_guard<std::mutex> g(self->lock);
    self->seen.push_back(s);
    return ZU_ErrNotProcessed;  // the registered handlers still run
  }

  int port = 0;
  HANDLE_VID_IDE_SDK sdk = nullptr;
  std::mutex lock;
  std::set<int> conns;
  std::vector<Seen> seen;
};

// A common object the tests fill by hand, as a peer could send it.
class Obj {
 public:
  Obj() { CreateCommonObj(&m_h); }
  ~Obj() { DestroyCommonObj(m_h); }
  Obj(const Obj&) = delete;
  Obj& operator=(const Obj&) = delete;
  Obj& Int(const char* key, int v) {
    AddKeyValue(m_h, key, DC_TYPE_INT, &v, 1);
    return *this;
  }
  Obj& Text(const char* key, const std::string& v) {
    return Bytes(key, std::string(v.c_str(), v.size() + 1));
  }
  // Raw bytes as a type-8 value (no NUL added).
  Obj& Bytes(const char* key, const std::string& v) {
    const char* p = v.data();
    AddKeyValue(m_h, key, DC_TYPE_BINARY, &p, static_cast<unsigned>(v.size()));
    return *this;
  }
  Obj& Time(const char* key) {
    ZuSystemTime t = {2024, 1, 0, 2, 3, 4, 5, 6};
    AddKeyValue(m_h, key, DC_TYPE_TIME, &t, 1);
    return *this;
  }
  HCommonObj get() const { return m_h; }

 private:
  HCommonObj m_h = nullptr;
};

}  // namespace modtest

#endif
