// Shutdown of the message centre's and the terminal's threads (delivery, sender, reconnect,
// liveness check): centres and terminals are connected, their callbacks return at once, and they
// are destroyed; none of their threads may have to be forced, also while a terminal's server
// never answers.

#include <atomic>
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "ZuSilentListener.h"
#include "ZuTestSupport.h"
#include "raz/DozMC.h"
#include "raz/DozTI.h"
#include "thread/ZuThread.h"

namespace {

using zu::test::FreePort;
using zu::test::WaitFor;

// Runs each connection scenario between two readings of zuThreadForcedStops and expects no
// increase, so the threads must have ended by themselves. A scenario first waits until its link or
// hanging connect really exists, because tearing down earlier would not exercise the threads in
// question. App and OnCentreEvent count event 1 for these waits, and kWaitMs bounds each wait.
const int kWaitMs = 10000;

class App : public ITIUserApp {
 public:
  int TIU_IsAppReady() override { return 1; }
  void TIU_OnRecvMsg(IDozMsg*, const char*, unsigned, HVASTI) override {}
  void TIU_OnTIEvent(unsigned long event, const char*, unsigned, HVASTI) override {
    if (event == 1) connected.fetch_add(1);
  }
  void TIU_OnAutoTransAsk(const char*, const char*, const char*, int, int& bShouldTrans,
                          unsigned&) override {
    // Declines the transfer, so no file work is started during a scenario.
    bShouldTrans = 0;
  }
  std::atomic<int> connected{0};
};

void OnCentreEvent(const char*, unsigned, unsigned long event, void* user) {
  // user is the counter whose address was given to Vmc_Create.
  if (event == 1) static_cast<std::atomic<int>*>(user)->fetch_add(1);
}

struct ShutdownCase {
  const char* name;
  std::function<void()> run;
};

// googletest finds this overload by argument lookup and prints the case name in place of raw
// bytes.
void PrintTo(const ShutdownCase& c, std::ostream* os) { *os << c.name; }

const ShutdownCase kCases[] = {
    {"CentreWithATerminalConnected",
     [] {
       // Declared before the centre and destroyed after it, since the centre's callback writes to
       // it.
       std::atomic<int> accepted{0};
       const int port = FreePort();
       HVMC centre = Vmc_Create(nullptr, OnCentreEvent, nullptr, port, &accepted);
       // A failed ASSERT leaves only this lambda, which must return void for it; the test body
       // then goes on to its comparison.
       ASSERT_NE(nullptr, centre);
       App app;
       HVASTI ti = DozTI_Create(0, &app);
       DozTI_SetServerInfo(ti, "127.0.0.1", static_cast<unsigned short>(port));
       EXPECT_TRUE(WaitFor([&] { return DozTI_IsServerConnected(ti) != 0; }, kWaitMs));
       // The two ends learn of the link at different moments, so both are awaited before the
       // teardown starts.
       EXPECT_TRUE(WaitFor([&] { return accepted.load() > 0; }, kWaitMs));
       DozTI_Destroy(ti);
       Vmc_Destroy(centre);
     }},
    {"TerminalServerWithATerminalConnected",
     [] {
       const int port = FreePort();
       App serverApp, clientApp;
       HVASTI server = DozTI_Create(port, &serverApp);
       HVASTI client = DozTI_Create(0, &clientApp);
       EXPECT_EQ(1, DozTI_ConnectServerSync(client, "127.0.0.1", static_cast<unsigned short>(port)));
       // A successful connect on the client does not yet mean that the server has reported its
       // side.
       EXPECT_TRUE(WaitFor([&] { return serverApp.connected.load() > 0; }, kWaitMs));
       DozTI_Destroy(client);
       DozTI_Destroy(server);
     }},
    {"TerminalWhoseServerNeverAnswers",
     [] {
       zu::test::SilentListener silent;
       ASSERT_GT(silent.Port(), 0);
       App app;
       HVASTI ti = DozTI_Create(0, &app);
       DozTI_SetServerInfo(ti, "127.0.0.1", static_cast<unsigned short>(silent.Port()));
       // The reconnect thread now waits for an answer that never comes.
       ASSERT_TRUE(silent.WaitForHangingConnect(kWaitMs));
       DozTI_Destroy(ti);
     }},
};

class RenduShutdown : public ::testing::TestWithParam<ShutdownCase> {};

TEST_P(RenduShutdown, EndsItsThreadsWithoutForcingThem) {
  // Stops are compared as a difference, so a forced stop in one case is not charged to the next: 1
  // before and 1 after still passes.
  const unsigned long before = zuThreadForcedStops();
  GetParam().run();
  EXPECT_EQ(0u, zuThreadForcedStops() - before);
}

INSTANTIATE_TEST_SUITE_P(Centres, RenduShutdown, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ShutdownCase>& info) {
                           // Test names may hold only letters, digits and underscores, so the case
                           // names are written without spaces.
                           return std::string(info.param.name);
                         });

}  // namespace
