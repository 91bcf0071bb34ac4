// Shutdown of the database manager's reconnect thread: managers over the test backend are
// started, left to run their cycles (with the server up, and while they rebuild a lost
// connection) and ended; the thread may never have to be forced.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "SkarnTestUtil.h"
#include "database/ZuMultiPlateVdo.h"
#include "database/ZuVdoManager.h"
#include "thread/ZuThread.h"

namespace {

using zu::test::FakeState;
using zu::test::ManagerProbe;
using zu::test::WaitFor;

const int kWaitMs = 10000;

struct ShutdownCase {
  const char* name;
  std::function<void(FakeVdoState& st, ManagerProbe& m)> run;
};

void PrintTo(const ShutdownCase& c, std::ostream* os) { *os << c.name; }

const ShutdownCase kCases[] = {
    {"ManagerWithItsServerUp",
     [](FakeVdoState& st, ManagerProbe& m) {
       m.Init(VdoDbOracle, "srv", "db", "user", "pass");
       ASSERT_EQ(1, m.IsVdoConnOK());
       CVdoRW table;
       ASSERT_EQ(1, m.InitTable(&table, "A"));
       int probes = st.probes.load();
       m.VdoErrorMark();  // the next cycle probes the connection
       EXPECT_TRUE(WaitFor([&] { return st.probes.load() > probes; }, kWaitMs));
       m.UnInitTables();
       m.UnInit();
     }},
    {"ManagerRebuildingALostConnection",
     [](FakeVdoState& st, ManagerProbe& m) {
       m.Init(VdoDbOracle, "srv", "db", "user", "pass");
       st.serverUp = 0;
       st.generation++;
       int failed = st.failedOpens.load();
       m.VdoErrorMark();
       // The thread now closes the connection, waits and tries again, cycle after cycle.
       EXPECT_TRUE(WaitFor([&] { return st.failedOpens.load() > failed; }, kWaitMs));
       m.UnInit();
       st.serverUp = 1;
     }},
    {"ManagerEndedRightAfterItsStart",
     [](FakeVdoState&, ManagerProbe& m) {
       m.Init(VdoDbOracle, "srv", "db", "user", "pass");
       m.UnInit();
     }},
};

class SkarnShutdown : public ::testing::TestWithParam<ShutdownCase> {};

TEST_P(SkarnShutdown, EndsItsReconnectThreadWithoutForcingIt) {
  HVDOCon h = VdoCreateConnection(VdoDbOracle);  // loads the test backend
  ASSERT_NE(nullptr, h) << "the test backend was not found by the library search path";
  VdoDestoryConnection(h, VdoDbOracle);
  FakeVdoState* st = FakeState();
  ASSERT_NE(nullptr, st);
  st->serverUp = 1;
  const unsigned long before = zuThreadForcedStops();
  {
    ManagerProbe m;
    m.Fast(2, 5);  // cycles of 200 ms, rebuild waits of 30 ms
    GetParam().run(*st, m);
  }
  EXPECT_EQ(0u, zuThreadForcedStops() - before);
}

INSTANTIATE_TEST_SUITE_P(Managers, SkarnShutdown, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ShutdownCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
