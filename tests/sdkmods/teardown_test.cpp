// Modules destroyed while commands for them keep arriving: each withdraws its commands and
// waits for running handlers before its object goes.

#include <atomic>
#include <thread>

#include "ModTestUtil.h"
#include "raz/DAD_Ezadiz.h"
#include "raz/RAD_Izovid.h"
#include "raz/REV_Azadid.h"

namespace {

// The counter is atomic because the test thread reads it while callbacks raise it.
ZuErr OnLine(tagRAZConnHndl, tagRAZLogLevel, const char*, const char*, const char*, void* user) {
  static_cast<std::atomic<int>*>(user)->fetch_add(1);
  return ZU_ErrSuccess;
}

class TeardownTest : public modtest::LoopbackTest {};

// The flood runs before, during and after the three destroy calls, so handlers may be running when
// each module goes. The store is destroyed last, after the config module it was registered with.
TEST_F(TeardownTest, DestroyUnderACommandFlood) {
  HANDLE_RAD_Izovid logger = Logger_Create(sdk, 10, 1 << 20, "logs");
  REV_AZADID_NAME::HANDLE_REV_AZADID status = REV_AZADID_NAME::Status_Create(sdk);
  HANDLE_DAD_Ezadiz config = Config_Create(sdk);
  ASSERT_NE(logger, nullptr);
  ASSERT_NE(status, nullptr);
  ASSERT_NE(config, nullptr);
  HZUConfig store = zuCfgCreate(nullptr, nullptr);
  ASSERT_EQ(Config_RegConfig(config, store, nullptr, nullptr), ZU_ErrSuccess);
  std::atomic<int> lines{0};
  Logger_RegistLogCallBack(logger, OnLine, &lines);
  std::atomic<bool> stop(false);
  tagRAZConnHndl to = ClientEnd();
  // The objects are built once and sent again each round. Send results are ignored, since sending
  // goes on after the modules are gone.
  std::thread flood([&] {
    modtest::Obj log, poll, item;
    log.Int("LEVEL", 1).Text("FILENAME", "f").Text("SECTION", "s").Text("CONTENT", "c");
    poll.Text("WndName", "");
    item.Text("ITEM_KEY", "root\\b").Text("ITEM_VALUE", "1");
    while (!stop) {
      NET_SendMsg(sdk, to, "RAD_IZOVID_COMMAND_ADDLOG", NETDATA_TYPE_RAZ_PROTOCOL, log.get(),
                  MSG_CATEGORY_NOTICE);
      NET_SendMsg(sdk, to, "REV_AZADID_COMMOND_GETVALUE", NETDATA_TYPE_RAZ_PROTOCOL, poll.get(),
                  MSG_CATEGORY_NOTICE);
      NET_SendMsg(sdk, to, "DAD_EZADIZ_COMMOND_SETITEM", NETDATA_TYPE_RAZ_PROTOCOL, item.get(),
                  MSG_CATEGORY_NOTICE);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  // More than 10 lines show that commands are really being handled before the teardown begins.
  ASSERT_TRUE(sdktest::WaitFor([&] { return lines.load() > 10; }, 10000));
  Logger_Destroy(logger);
  REV_AZADID_NAME::Status_Destroy(status);
  Config_Destroy(config);
  // Taken after the destroy calls return. The flood then continues for 100 ms, pausing about 200
  // microseconds a round, so a late callback would have many chances to change the count.
  int after = lines.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop = true;
  flood.join();
  EXPECT_EQ(lines.load(), after);  // no callback once the logger is gone
  zuCfgDestroy(store);
}

}  // namespace
