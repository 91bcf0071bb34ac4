/*
 * Runs the watchdog's monitor with periods of a few milliseconds and checks which slots it
 * declares blocked and what it does then. Its reports arrive through two callbacks, which store
 * them in globals under one lock, while a command recorder gathers the reboot commands. The tests
 * poll both until a deadline, since the monitor works at its own pace. The fixture clears the
 * shared state before it registers the callbacks, and stops the monitor before it removes them.
 * The case that ends the process stands outside the fixture and runs in a child process.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZuTestSupport.h"
#include "device/ZuWatchDog.h"
#include "device/ZuWatchDogSettings.h"
#include "os/ZuOs.h"
#include "time/ZuTime.h"

namespace {

using zu::test::CommandRecorder;
using zu::test::MonotonicMs;

// Tests the condition before the clock, so it is tried at least once, and again every 5 ms. The
// timeout costs time only when the condition fails.
bool Eventually(const std::function<bool()>& cond, int timeoutMs) {
  int64_t end = MonotonicMs() + timeoutMs;
  while (!cond()) {
    if (MonotonicMs() > end) return false;
    usleep(5000);
  }
  return true;
}

// The monitor updates the counters concurrently with relaxed atomic accesses.
unsigned TimeGone(HWATCHDOG h) {
  return __atomic_load_n(&static_cast<WDInfo_Struct*>(h)->nTimeGone, __ATOMIC_RELAXED);
}

// Guards g_dead and g_reports. The two values below are atomic instead, because the tests use them
// without taking the lock.
std::mutex g_seenLock;
std::vector<std::string> g_dead, g_reports;
std::atomic<unsigned> g_goneAtReport{0};
std::atomic<HWATCHDOG> g_watched{nullptr};

// Copies the name, so the entry doesn't depend on the caller's text. With g_watched null no count
// is taken.
void OnDead(const char* name) {
  std::lock_guard<std::mutex> g(g_seenLock);
  g_dead.push_back(name);
  // The count at the first report: a blocked slot is reported again every cycle.
  if (HWATCHDOG h = g_watched.load(); h != nullptr && g_dead.size() == 1)
    g_goneAtReport = TimeGone(h);
}
void OnText(const char* section, const char* text) {
  std::lock_guard<std::mutex> g(g_seenLock);
  g_reports.push_back(std::string(section) + "|" + text);
}
// Takes g_seenLock, which is not recursive: calling this while holding the lock would hang.
size_t DeadCount() {
  std::lock_guard<std::mutex> g(g_seenLock);
  return g_dead.size();
}

// Counts commands, not occurrences: one that contains the word twice still adds 1.
int Reboots(const CommandRecorder& rec) {
  int n = 0;
  for (const std::string& c : rec.Commands()) n += c.find("reboot") != std::string::npos;
  return n;
}

class WatchDogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be set before the test calls zuInitWatchDog.
    zuwd::Settings().nStartDelayMs = 0;
    {
      std::lock_guard<std::mutex> g(g_seenLock);
      g_dead.clear();
      g_reports.clear();
    }
    // Cleared before the callbacks are registered, so OnDead can't follow a handle left by the
    // previous test.
    g_watched = nullptr;
    g_goneAtReport = 0;
    zuRegDeadCallback(OnDead);
    zuRegTextOut(OnText);
  }
  // Also runs after a failed ASSERT. The monitor stops first, so no report is under way when the
  // callbacks go; stopping one that isn't running succeeds, so tests may stop it themselves.
  void TearDown() override {
    zuUnInitWatchDog();
    // The daily restart is removed separately, so that it can't fire in a later test.
    zuUnEnableRestartTask();
    zuRegDeadCallback(nullptr);
    zuRegTextOut(nullptr);
  }
  // Created anew for each test and destroyed after TearDown, so it still records while the monitor
  // is stopping.
  CommandRecorder m_rec;
};

TEST_F(WatchDogTest, NeverFedSlotIsDeclaredBlockedAtTheSeventhCycleAndReboots) {
  // Monitor period 40 ms (20 ms per cycle), slot period 80 ms: blocked once the count exceeds 120.
  ASSERT_EQ(ZU_ErrSuccess, zuInitWatchDog(40, 0, 0));
  HWATCHDOG h = zuRegWatchDog(80, "worker-thread");
  ASSERT_NE(nullptr, h);
  // Must be set before the first report, about 140 ms after registration, or no count is taken.
  // Six cycles give 120, which doesn't exceed the limit; the seventh gives 140.
  g_watched = h;
  // Waiting for the reboot is enough for the checks below, which rely on both reports having been
  // made before it.
  ASSERT_TRUE(Eventually([&] { return Reboots(m_rec) > 0; }, 10000));
  EXPECT_EQ(140u, g_goneAtReport.load());  // 7 cycles of 20 ms
  {
    std::lock_guard<std::mutex> g(g_seenLock);
    ASSERT_FALSE(g_dead.empty());
    EXPECT_EQ("worker-thread", g_dead.front());
    ASSERT_FALSE(g_reports.empty());
    // The expected report is given as raw bytes around the slot name, so the comparison doesn't
    // depend on the encoding of this source.
    EXPECT_EQ(zu::test::Hex("cf b5 cd b3") + "|" + zu::test::Hex("cf df b3 cc") + "worker-thread" +
                  zu::test::Hex("d7 e8 c8 fb d6 d8 c6 f4 a3 a1"),
              g_reports.front());
  }
  // A reboot that returns is repeated each cycle while the slot stays blocked.
  EXPECT_TRUE(Eventually([&] { return Reboots(m_rec) >= 3; }, 10000));
}

TEST_F(WatchDogTest, FedDisabledOrUnregisteredSlotsAreNeverBlocked) {
  ASSERT_EQ(ZU_ErrSuccess, zuInitWatchDog(40, 0, 0));
  HWATCHDOG fed = zuRegWatchDog(200, "fed");
  HWATCHDOG disabled = zuRegWatchDog(40, "disabled");
  HWATCHDOG gone = zuRegWatchDog(40, "gone");
  ASSERT_TRUE(fed && disabled && gone);
  EXPECT_EQ(ZU_ErrSuccess, zuEnableDog(disabled, 0));
  // The result is false here for a valid handle and further down for a foreign one, so it doesn't
  // tell whether a slot was freed.
  EXPECT_FALSE(zuUnRegWatchDog(gone));
  // 1500 ms is more than 7 periods of the fed slot and 37 of the other two, ample time for a wrong
  // report to show.
  int64_t end = MonotonicMs() + 1500;
  while (MonotonicMs() < end) {
    EXPECT_EQ(ZU_ErrSuccess, zuFeedWatchDog(fed));
    usleep(150 * 1000);  // 3/4 of its period
  }
  EXPECT_EQ(0, Reboots(m_rec));
  EXPECT_EQ(0u, DeadCount());
  // Nobody feeds this slot from here on; left registered, it could be reported instead of the
  // disabled one.
  zuUnRegWatchDog(fed);
  // Re-enabled, the slot starts counting from 0.
  EXPECT_EQ(ZU_ErrSuccess, zuEnableDog(disabled, 1));
  // One cycle of 20 ms may pass between enabling and reading, so the count is 0 or 20.
  EXPECT_LE(TimeGone(disabled), 20u);
  EXPECT_TRUE(Eventually([] { return DeadCount() > 0; }, 10000));
  std::lock_guard<std::mutex> g(g_seenLock);
  EXPECT_EQ("disabled", g_dead.front());
}

TEST_F(WatchDogTest, RegistrationTableAndHandles) {
  EXPECT_EQ(nullptr, zuRegWatchDog(100, "before init"));
  EXPECT_EQ(nullptr, zuGetCurWatchDogHandle());
  EXPECT_EQ(ZU_ErrSuccess, zuUnInitWatchDog());
  EXPECT_EQ(ZU_ErrParamerErr, zuFeedWatchDog(nullptr));
  EXPECT_EQ(ZU_ErrParamerErr, zuEnableDog(nullptr, 1));
  EXPECT_EQ(ZU_ErrParamerErr, zuInitWatchDog(1, 0, 0));
  EXPECT_EQ(ZU_ErrParamerErr, zuEnableRestartTask(nullptr));

  zuCloseAllThreadDog();  // nothing watched while filling the table
  // At this period the monitor completes no cycle during the test, so the slots that nobody feeds
  // are not reported.
  ASSERT_EQ(ZU_ErrSuccess, zuInitWatchDog(100000, 0, 0));
  EXPECT_EQ(ZU_ErrAlreadyExisted, zuInitWatchDog(100000, 0, 0));
  std::vector<HWATCHDOG> all;
  std::string longName(100, 'n');
  for (int i = 0; i < 512; ++i) all.push_back(zuRegWatchDog(1000, longName.c_str()));
  for (HWATCHDOG h : all) ASSERT_NE(nullptr, h);
  // The name is cut to 63 characters, which leaves room for the NUL.
  EXPECT_EQ(63u, strlen(static_cast<WDInfo_Struct*>(all[0])->arrThreadName));
  // Captures standard output around the one call that finds the table full, since its message is
  // part of the check.
  zu::test::StreamCapture out(1);
  out.Start();
  EXPECT_EQ(nullptr, zuRegWatchDog(1000, "one too many"));
  EXPECT_EQ("zuRegWatchDog dog array if full.size:512\n", out.Stop());
  // A freed slot is taken again first; a foreign address is ignored.
  zuUnRegWatchDog(all[7]);
  char foreign[sizeof(WDInfo_Struct)];
  EXPECT_FALSE(zuUnRegWatchDog(foreign));
  // An address inside the table that isn't the start of a slot is ignored too.
  EXPECT_FALSE(zuUnRegWatchDog(static_cast<char*>(all[3]) + 1));
  EXPECT_EQ(ZU_ErrParamerErr, zuFeedWatchDog(foreign));
  // All other slots are taken, so the new registration can only get the one just freed.
  EXPECT_EQ(all[7], zuRegWatchDog(1000, "again"));
  ASSERT_EQ(ZU_ErrSuccess, zuUnInitWatchDog());
  EXPECT_EQ(nullptr, zuRegWatchDog(1000, "after uninit"));
}

// A slot belongs to the thread that registered it. Each thread is joined before its result is
// read, which makes the plain variables usable here.
TEST_F(WatchDogTest, EachThreadFindsItsOwnSlot) {
  ASSERT_EQ(ZU_ErrSuccess, zuInitWatchDog(100000, 0, 0));
  HWATCHDOG mine = zuRegWatchDog(1000, "main");
  HWATCHDOG theirs = nullptr, seen = nullptr;
  std::thread t([&] {
    theirs = zuRegWatchDog(1000, "other");
    seen = zuGetCurWatchDogHandle();
  });
  t.join();
  EXPECT_NE(mine, theirs);
  EXPECT_EQ(theirs, seen);
  EXPECT_EQ(mine, zuGetCurWatchDogHandle());
  // seen still holds the other thread's handle, so the null below must come from this call.
  std::thread stranger([&] { seen = zuGetCurWatchDogHandle(); });
  stranger.join();
  EXPECT_EQ(nullptr, seen);
}

TEST_F(WatchDogTest, RequestedAndDailyRestartsReboot) {
  ASSERT_EQ(ZU_ErrSuccess, zuInitWatchDog(40, 0, 0));
  usleep(100 * 1000);  // the monitor clears any earlier request when it starts
  EXPECT_EQ(ZU_ErrSuccess, zuRestartWatchDog());
  EXPECT_TRUE(Eventually([&] { return Reboots(m_rec) > 0; }, 10000));
  // Stopped before the recorder is cleared, or a repeated reboot could land in the emptied list.
  ASSERT_EQ(ZU_ErrSuccess, zuUnInitWatchDog());
  m_rec.Clear();

  // The daily time is the current minute (away from its first and last second).
  ZuSystemTime now;
  // Starting no later than second 50, the 200 ms pause and the 5 s wait below end by about second
  // 56, still within the minute given as the daily time.
  for (;;) {
    ASSERT_EQ(ZU_ErrSuccess, zuGetLocalTime(&now));
    if (now.wSecond >= 2 && now.wSecond <= 50) break;
    usleep(500 * 1000);
  }
  ASSERT_EQ(ZU_ErrSuccess, zuInitWatchDog(40, 0, 0));
  usleep(200 * 1000);
  EXPECT_EQ(0, Reboots(m_rec));  // the request was cleared by the restart of the monitor
  ASSERT_EQ(ZU_ErrSuccess, zuEnableRestartTask(&now));
  EXPECT_TRUE(Eventually([&] { return Reboots(m_rec) > 0; }, 5000));
  zuUnEnableRestartTask();
}

// The slot is overdue after a few cycles. The further 300 ms cover 15 cycles, in which the normal
// mode would have reported again and rebooted.
TEST_F(WatchDogTest, DebugModeReportsOnceAndParks) {
  ASSERT_EQ(ZU_ErrSuccess, zuInitWatchDog(40, 1, 0));
  ASSERT_NE(nullptr, zuRegWatchDog(20, "stuck"));
  ASSERT_TRUE(Eventually([] { return DeadCount() > 0; }, 10000));
  usleep(300 * 1000);
  EXPECT_EQ(1u, DeadCount());
  EXPECT_EQ(0, Reboots(m_rec));
  int64_t start = MonotonicMs();
  EXPECT_EQ(ZU_ErrSuccess, zuUnInitWatchDog());
  // The parked monitor must react to the stop request promptly, or stopping would exceed 200 ms.
  EXPECT_LT(MonotonicMs() - start, 200);
}

// Exit code 0 can come only from the watchdog's action: if it does nothing, the child wakes after
// 20 s and leaves with 3, which fails the match.
TEST(WatchDogDeathTest, EndingTheProcessIsTheOtherAction) {
  zu::test::UseThreadsafeDeathTests();
  EXPECT_EXIT(
      {
        zuwd::Settings().nStartDelayMs = 0;
        zuInitWatchDog(20, 0, 1);
        zuRegWatchDog(20, "doomed");
        sleep(20);
        _exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
