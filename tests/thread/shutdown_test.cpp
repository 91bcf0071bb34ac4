// Shutdown of libtorvu's own threads: each facility is created, made to run its callbacks
// (which return at once), and destroyed; none of its threads may have to be forced. The first
// rows are the yardstick: threads that ignore their stop flag are forced and counted.

#include <arpa/inet.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "ZuTestSupport.h"
#include "ZuWaitSupport.h"
#include "file/ZuFileDel.h"
#include "file/ZuPathMonitor.h"
#include "log/ZuLogger.h"
#include "network/ZuKNet.h"
#include "network/ZuNetEvaluate.h"
#include "network/ZuUdp.h"
#include "os/ZuMemPool.h"
#include "thread/ZuThread.h"
#include "thread/ZuTimer.h"

namespace {

using zu::test::FreePort;
using zu::test::WaitFor;

// An upper limit, not a delay: WaitFor returns as soon as its condition holds.
const int kWaitMs = 10000;

struct ShutdownCase {
  const char* name;
  unsigned long forced;  // forced stops the row must cause
  std::function<void(const std::string& dir)> run;  // dir: the test's own empty folder
};

// Shared by the callbacks of all rows and set to zero before each row, so a value above zero means
// that this row's facility has called back.
std::atomic<int> g_calls{0};

void CountCall() { g_calls.fetch_add(1); }

// The thread's own handle arrives through the slot once zuThreadBegin has returned it.
void PlainPolling(void* slot) {
  CountCall();
  HZUThread self = nullptr;
  while ((self = static_cast<std::atomic<HZUThread>*>(slot)->load()) == nullptr) usleep(1000);
  while (zuThreadIsStop(self) == 0) usleep(2000);
}

// Never looks at a stop flag, so only force can end it.
void PlainIgnoring(void*) {
  CountCall();
  for (;;) usleep(2000);
}

// polls must be set before Begin, because the new thread reads it at once. The object lives on the
// row's stack, so End has to come before the row returns.
struct ClassBody {
  CZUThread thread;
  bool polls;
  static void Run(void* p) {
    ClassBody* self = static_cast<ClassBody*>(p);
    CountCall();
    while (!self->polls || self->thread.IsStop() == 0) usleep(2000);
  }
};

// Calls without data are left out, so the wait in the connection row ends on a delivered message.
void KNetReceived(unsigned long, unsigned int, char* pData, unsigned long, void*) {
  if (pData != nullptr) CountCall();
}

struct PathCounter : IRecordProcessor {
  void ProcessRecordFile(const char*, int) override { CountCall(); }
};

void UdpReceived(HZUUDP, char*, unsigned int, const char*, unsigned int, void*) { CountCall(); }

const ShutdownCase kCases[] = {
    {"PlainThreadIgnoringItsFlagIsForced", 1,
     [](const std::string& dir) {
       HZUThread h = zuThreadBegin(PlainIgnoring, nullptr, 0);
       ASSERT_NE(nullptr, h);
       // Waiting for the call puts the thread in or near its endless loop, so the forced stop
       // meets a running body and not one that has yet to start.
       ASSERT_TRUE(WaitFor([] { return g_calls.load() > 0; }, kWaitMs));
       EXPECT_EQ(ZU_ErrTimeOut, zuThreadEnd(h, 0));
     }},
    {"ClassThreadIgnoringItsFlagIsForced", 1,
     [](const std::string& dir) {
       ClassBody body;
       body.polls = false;
       ASSERT_TRUE(body.thread.Begin(ClassBody::Run, &body));
       ASSERT_TRUE(WaitFor([] { return g_calls.load() > 0; }, kWaitMs));
       body.thread.End(0);
     }},
    {"PlainThreadPollingItsFlag", 0,
     [](const std::string& dir) {
       std::atomic<HZUThread> slot{nullptr};
       HZUThread h = zuThreadBegin(PlainPolling, &slot, 0);
       ASSERT_NE(nullptr, h);
       // The store has to come before zuThreadEnd: the body polls its stop flag only once it has
       // read its handle from the slot.
       slot.store(h);
       ASSERT_TRUE(WaitFor([] { return g_calls.load() > 0; }, kWaitMs));
       // The 5 seconds are a limit; a body that looks every 2 ms normally leaves far sooner.
       EXPECT_EQ(ZU_ErrSuccess, zuThreadEnd(h, 5));
     }},
    {"ClassThreadPollingItsFlag", 0,
     [](const std::string& dir) {
       ClassBody body;
       body.polls = true;
       ASSERT_TRUE(body.thread.Begin(ClassBody::Run, &body));
       ASSERT_TRUE(WaitFor([] { return g_calls.load() > 0; }, kWaitMs));
       body.thread.End(5);
     }},
    {"TimerBetweenTicks", 0,
     [](const std::string& dir) {
       void* timer = zuTimerCreate();
       zuTimerSetBeginRun(timer, true);
       ASSERT_TRUE(zuTimerBegin(timer, 1000, [](void*, unsigned long) { CountCall(); }, nullptr));
       // Waiting for the first call means the destroy meets a timer that has already ticked.
       ASSERT_TRUE(WaitFor([] { return g_calls.load() > 0; }, kWaitMs));
       zuTimerDestory(timer);
     }},
    {"KNetServerAndClientWithAConnection", 0,
     [](const std::string& dir) {
       int port = FreePort();
       HKELM_NET server = zuCreateKNet(KNetReceived, port, nullptr);
       // The client passes port 0, as it only connects out and needs no port known to others.
       HKELM_NET client = zuCreateKNet(KNetReceived, 0, nullptr);
       ASSERT_NE(nullptr, server);
       ASSERT_NE(nullptr, client);
       unsigned int conn = 0;
       ASSERT_EQ(1, zuNetConnect(client, inet_addr("127.0.0.1"), port, conn));
       char body[] = "hello";
       // conn was filled in by zuNetConnect through its reference parameter; 5 is the length of
       // the text without its closing zero.
       ASSERT_EQ(1, zuNetSendMsg(client, conn, body, 5));
       ASSERT_TRUE(WaitFor([] { return g_calls.load() > 0; }, kWaitMs));
       zuDestroyKNet(client);
       zuDestroyKNet(server);
     }},
    {"TypedLogWatchThread", 0,
     [](const std::string& dir) {
       void* log = zuLoggerCreate();
       zuLoggerSetPath(log, dir.c_str());
       zuLoggerSetWatchInfo(log, 1, 30, 1);
       EXPECT_TRUE(zuLoggerAddLog(log, "line", 1, 0));
       // There is no callback to wait for here, so the destroy may meet the watch thread at
       // whatever point it has reached.
       zuLoggerDestory(log);
     }},
    {"MemoryPoolStatusThread", 0,
     [](const std::string& dir) {
       HMEMPOOL pool = zuMpCreate(1 << 20, 1 << 16, 64);
       ASSERT_NE(nullptr, pool);
       zuMpBeginTextOutMpStatus(pool, 1);
       zuMpBeginTextOutMemOverStep(pool, 1);
       // The block goes back before the destroy, so the pool ends with both status outputs
       // switched on but no block of this row in use.
       zuMpFree(pool, zuMpMalloc(pool, 100, "shutdown", "test"));
       zuMpDestroy(pool);
     }},
    {"RecordCleanerTimer", 0,
     [](const std::string& dir) {
       zuFileDelInit(1000, false);
       zuFileDelStart();
       // Stopped straight after the start, without waiting for a tick.
       zuFileDelStop();
     }},
    {"PathMonitorWithAWrittenFile", 0,
     [](const std::string& dir) {
       // The monitor keeps reporting to counter until it is destroyed, so counter is declared
       // first and outlives it.
       PathCounter counter;
       IRecordPathMonitor* monitor = zuCreatePathMonitor(&counter);
       ASSERT_TRUE(monitor->MonitorRecordPath(dir.c_str()));
       monitor->Start();
       // The watch is set up on the monitor's thread: write until a report comes.
       EXPECT_TRUE(WaitFor(
           [&dir] {
             // Mode "w" creates the file or empties it, so each round is a new write. A failed
             // open is simply tried again in the next round.
             FILE* f = fopen((dir + "/record.dat").c_str(), "w");
             if (f != nullptr) fclose(f);
             return g_calls.load() > 0;
           },
           kWaitMs));
       zuDestroyPathMonitor(monitor);
     }},
    {"NetworkEvaluationServerAndClient", 0,
     [](const std::string& dir) {
       int port = FreePort();
       HNES server = zuNeServerCreate(port, 1, 16, 1, nullptr, nullptr);
       HNEC client = zuNeClientCreate("127.0.0.1", port);
       ASSERT_NE(nullptr, server);
       ASSERT_NE(nullptr, client);
       zuNeServerStart(server);
       zuNeClientStart(client);
       usleep(50 * 1000);  // gives the client a chance to connect; the stop must not care
       // The client is stopped and destroyed while the server still runs, so its stop may meet a
       // live connection.
       zuNeClientStop(client);
       zuNeClientDestory(client);
       zuNeServerStop(server);
       zuNeServerDestory(server);
     }},
    {"UdpReceiveThread", 0,
     [](const std::string& dir) {
       int port = FreePort();
       HZUUDP udp = zuUdpInit(UdpReceived, nullptr);
       // The sender has no callback, so the count can rise only from datagrams that reach udp.
       HZUUDP sender = zuUdpInit(nullptr, nullptr);
       ASSERT_NE(nullptr, udp);
       ASSERT_NE(nullptr, sender);
       ASSERT_EQ(1, zuUdpBeginListen(udp, port));
       EXPECT_TRUE(WaitFor(
           [sender, port] {
             // A datagram may be lost, so one is sent at each poll until the receiver reports.
             zuUdpSendTo(sender, "ping", 4, "127.0.0.1", port);
             return g_calls.load() > 0;
           },
           kWaitMs));
       zuUdpUninit(sender);
       zuUdpUninit(udp);
     }},
};

// Rows print as their names.
void PrintTo(const ShutdownCase& c, std::ostream* os) { *os << c.name; }

// Joins the temporary folder of TempDirTest with the row as parameter, so the rows that write
// files do not see each other's.
class TorvuShutdown : public zu::test::TempDirTest,
                      public ::testing::WithParamInterface<ShutdownCase> {};

TEST_P(TorvuShutdown, EndsItsThreadsWithoutForcingThem) {
  g_calls.store(0);
  // The counter runs on for the whole process, so only the difference counts: if an earlier row
  // left it at 1 and this row forces one stop, 2 - 1 = 1 is compared.
  const unsigned long before = zuThreadForcedStops();
  // A failed ASSERT inside run leaves only the lambda, so the comparison below still takes place.
  GetParam().run(Dir());
  EXPECT_EQ(GetParam().forced, zuThreadForcedStops() - before);
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Facilities, TorvuShutdown, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ShutdownCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
