// Shutdown of the device SDK's threads (dispatch, sub-package sender, connect, keep-alive,
// logger): networks are opened, used with callbacks that return at once, and ended; none of the
// SDK's threads may have to be forced, also when a client network's server never answers.

#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "SdkTestUtil.h"
#include "ZuSilentListener.h"
#include "raz/VID_IDE_SDK.h"
#include "thread/ZuThread.h"
#include "types/CommonObj.h"

namespace {

using zu::test::WaitFor;

// One row of the parameterised test. A failed ASSERT inside run returns from that lambda only, so
// the count of forced stops in the test body is still checked afterwards.
struct ShutdownCase {
  const char* name;
  std::function<void()> run;  // in the test's own working directory
};

// Sends the request's own object back on the connection it came from. Passing the received
// transfer on is what pairs this reply with the waiting NET_SendSyncMsg. The context is the
// address of the handle, which is read only when a request arrives.
ZuErr Answer(const char* command, void* data, tagNetDataType, tagNetTransferData transfer,
             tagRAZConnHndl conn, void* user) {
  NET_SendMsgFeedBack(*static_cast<HANDLE_VID_IDE_SDK*>(user), conn, "CMD_Reply", transfer,
                      NETDATA_TYPE_RAZ_PROTOCOL, data, MSG_CATEGORY_DATAFEEDBACK);
  return ZU_ErrSuccess;
}

// The connection comes up on other threads, so the handle is polled for up to 10 seconds. On a
// timeout the number stays -1, which callers must check before they send.
tagRAZConnHndl WaitForClient(HANDLE_VID_IDE_SDK sdk, int port) {
  tagRAZConnHndl h = {-1};
  WaitFor(
      [&] {
        tagRAZConnHndl* list = nullptr;
        int n = 0;
        if (NET_GetConnHndlsByAddr(sdk, "127.0.0.1", port, TYPE_CLIENT, &list, &n) ==
                ZU_ErrSuccess &&
            n > 0) {
          h = list[0];
        }
        // Each poll gives its list back, including one that found no connection, when the pointer
        // may still be null. The handle was copied out before this.
        NET_PutConnHndls(sdk, list);
        return h.number >= 0;
      },
      10000);
  return h;
}

const ShutdownCase kCases[] = {
    {"ServerAndClientNetworksAfterARequest",
     [] {
       const int port = sdktest::FreePort();
       sdktest::WriteFile("config.xml", sdktest::ConfigXml({{true, "127.0.0.1", port, "a"}}));
       // Static, so that the address registered as callback context stays valid even if a failed
       // ASSERT leaves the lambda before NET_Destroy. The handle is assigned separately because a
       // static initialiser would run only once.
       static HANDLE_VID_IDE_SDK sdk;
       sdk = NET_Create();
       ASSERT_NE(nullptr, sdk);
       NET_RegisterCommandCB(sdk, "CMD", Answer, &sdk);
       ASSERT_TRUE(NET_Start(sdk));
       // The client dials the port that the configured server listens on, so one SDK instance
       // holds both ends of the connection.
       ASSERT_EQ(ZU_ErrSuccess, NET_StartNetWork(sdk, "127.0.0.1", port, TYPE_CLIENT));
       tagRAZConnHndl client = WaitForClient(sdk, port);
       ASSERT_GE(client.number, 0);
       HCommonObj obj = nullptr;
       CreateCommonObj(&obj);
       int v = 1;
       AddKeyValue(obj, "v", DC_TYPE_INT, &v, 1);
       void* reply = nullptr;
       tagNetDataType type = NETDATA_TYPE_MAX;
       // The call waits for Answer's reply, so by the time of the shutdown a request has crossed
       // both networks and its callback has run.
       EXPECT_EQ(ZU_ErrSuccess, NET_SendSyncMsg(sdk, client, "CMD", NETDATA_TYPE_RAZ_PROTOCOL, obj,
                                                MSG_CATEGORY_REQUEST, nullptr, &reply, &type));
       DestroyCommonObj(obj);
       NET_ReleaseFeedBackNetData(reply, type);
       NET_Destroy(sdk);
     }},
    {"ClientNetworkWhoseServerNeverAnswers",
     [] {
       // Declared before the SDK is created, so the listener is destroyed after NET_Destroy and
       // the connect stays unanswered for the whole shutdown.
       zu::test::SilentListener silent;
       ASSERT_GT(silent.Port(), 0);
       sdktest::WriteFile("config.xml", sdktest::ConfigXml({}));
       HANDLE_VID_IDE_SDK sdk = NET_Create();
       ASSERT_NE(nullptr, sdk);
       ASSERT_TRUE(NET_Start(sdk));
       ASSERT_EQ(ZU_ErrSuccess, NET_StartNetWork(sdk, "127.0.0.1", silent.Port(), TYPE_CLIENT));
       // The network's connect thread now waits for an answer that never comes.
       ASSERT_TRUE(silent.WaitForHangingConnect(10000));
       // Ending the network has to succeed while its connect is still pending. If that thread had
       // to be forced, the counter compared in the test body would show it.
       EXPECT_EQ(ZU_ErrSuccess, NET_EndNetWork(sdk, "127.0.0.1", silent.Port(), TYPE_CLIENT));
       NET_Destroy(sdk);
     }},
    {"ProcessWideSdkWithItsLogger",
     [] {
       const int port = sdktest::FreePort();
       sdktest::WriteFile("config.xml", sdktest::ConfigXml({{true, "127.0.0.1", port, "a"}}));
       // These calls differ in how they report success: Init gives a nonzero value, Start gives 1
       // and StartNetWork gives ZU_ErrSuccess.
       ASSERT_NE(0, VAZ_UVE_Init(30, 1 << 20, "."));
       ASSERT_EQ(1, VAZ_UVE_Start());
       ASSERT_EQ(ZU_ErrSuccess, VAZ_UVE_StartNetWork("127.0.0.1", port, TYPE_CLIENT));
       tagRAZConnHndl* list = nullptr;
       int n = 0;
       EXPECT_TRUE(WaitFor(
           [&] {
             // Releases the list of the previous poll before asking for a new one; the first time
             // it is null. The list of the last poll is released after the wait.
             VID_IDE_PutConnHndls(list);
             list = nullptr;
             // Two handles are expected because both ends of the loopback connection, the server's
             // and the client's, belong to this process.
             return VID_IDE_GetConnHndls(&list, &n) == ZU_ErrSuccess && n >= 2;
           },
           10000));
       VID_IDE_PutConnHndls(list);
       VAZ_UVE_UnInit();
     }},
};

// Rows print as their names.
void PrintTo(const ShutdownCase& c, std::ostream* os) { *os << c.name; }

class SdkShutdown : public zu::test::TempDirTest,
                    public ::testing::WithParamInterface<ShutdownCase> {};

TEST_P(SdkShutdown, EndsItsThreadsWithoutForcingThem) {
  // The counter covers the whole process, so only its growth during this row counts; forced stops
  // in earlier tests do not fail it.
  const unsigned long before = zuThreadForcedStops();
  GetParam().run();
  EXPECT_EQ(0u, zuThreadForcedStops() - before);
}

INSTANTIATE_TEST_SUITE_P(Networks, SdkShutdown, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ShutdownCase>& info) {
                           // The row's name becomes part of the test's name, so it must be unique
                           // and made of letters, digits and underscores only.
                           return std::string(info.param.name);
                         });

}  // namespace
