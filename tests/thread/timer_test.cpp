#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <mutex>
#include <vector>

#include "ZuTestSupport.h"
#include "thread/ZuTimer.h"

using zu::test::MonotonicMs;
using zu::test::StreamCapture;

namespace {

template <class F>
bool WaitFor(F cond, int limitMs = 4000) {
  return zu::test::WaitFor(cond, limitMs);
}

struct Tick {
  int64_t atMs;
  unsigned long elapsed;
};

struct Recorder {
  std::mutex lock;
  std::vector<Tick> ticks;
  int64_t start = MonotonicMs();
  void* timer = nullptr;
  std::atomic<bool> endFromCallback{false};

  size_t Size() {
    std::lock_guard<std::mutex> g(lock);
    return ticks.size();
  }
  std::vector<Tick> Ticks() {
    std::lock_guard<std::mutex> g(lock);
    return ticks;
  }
};

void OnTick(void* p, unsigned long elapsed) {
  Recorder* r = static_cast<Recorder*>(p);
  {
    std::lock_guard<std::mutex> g(r->lock);
    r->ticks.push_back({MonotonicMs() - r->start, elapsed});
  }
  if (r->endFromCallback) zuTimerEnd(r->timer);
}

TEST(TimerTest, ArgumentsAreChecked) {
  Recorder r;
  EXPECT_FALSE(zuTimerBegin(nullptr, 1000, OnTick, &r));
  EXPECT_FALSE(zuTimerEnd(nullptr));
  zuTimerSetRunOnce(nullptr, true);
  zuTimerSetBeginRun(nullptr, true);
  zuTimerDestory(nullptr);

  void* timer = zuTimerCreate();
  ASSERT_NE(timer, nullptr);
  EXPECT_FALSE(zuTimerBegin(timer, 0, OnTick, &r));
  EXPECT_FALSE(zuTimerBegin(timer, -5, OnTick, &r));
  EXPECT_FALSE(zuTimerBegin(timer, 1000, nullptr, &r));
  StreamCapture out(1);
  out.Start();
  EXPECT_TRUE(zuTimerEnd(timer));  // never began: nothing to stop, nothing printed
  EXPECT_EQ(out.Stop(), "");
  zuTimerDestory(timer);
  EXPECT_EQ(r.Size(), 0u);
}

TEST(TimerTest, BeginRunThenOneSecondPeriodAndPromptEnd) {
  Recorder r;
  void* timer = zuTimerCreate();
  zuTimerSetBeginRun(timer, true);
  ASSERT_TRUE(zuTimerBegin(timer, 999, OnTick, &r));  // 999 ms: one second
  EXPECT_FALSE(zuTimerBegin(timer, 999, OnTick, &r));  // runs already
  ASSERT_TRUE(WaitFor([&] { return r.Size() >= 3; }));
  StreamCapture out(1);
  out.Start();
  int64_t start = MonotonicMs();
  EXPECT_TRUE(zuTimerEnd(timer));
  EXPECT_LT(MonotonicMs() - start, 300);  // the one-second sleep is cut short
  EXPECT_EQ(out.Stop(), "\033[1;31mEnd-10\033[0m\n");

  std::vector<Tick> t = r.Ticks();
  EXPECT_EQ(t[0].elapsed, 0u);
  EXPECT_LT(t[0].atMs, 300);
  for (size_t i = 1; i < t.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(t[i].elapsed, 1u);
    EXPECT_LE(t[i].elapsed, 2u);
    int64_t gap = t[i].atMs - t[i - 1].atMs;
    EXPECT_GE(gap, 700);
    EXPECT_LE(gap, 2100);
  }
  size_t n = t.size();
  usleep(1200 * 1000);
  EXPECT_EQ(r.Size(), n);  // no tick after End
  zuTimerDestory(timer);
}

TEST(TimerTest, RunOnceTicksOnceAndCanBeginAgain) {
  Recorder r;
  void* timer = zuTimerCreate();
  zuTimerSetRunOnce(timer, true);
  ASSERT_TRUE(zuTimerBegin(timer, 1000, OnTick, &r));
  ASSERT_TRUE(WaitFor([&] { return r.Size() == 1; }));
  EXPECT_GE(r.Ticks()[0].elapsed, 1u);
  usleep(1300 * 1000);
  EXPECT_EQ(r.Size(), 1u);
  // The finished thread is still recorded: Begin collects it and starts again.
  ASSERT_TRUE(zuTimerBegin(timer, 1000, OnTick, &r));
  ASSERT_TRUE(WaitFor([&] { return r.Size() == 2; }));
  StreamCapture out(1);
  out.Start();
  zuTimerDestory(timer);
  out.Stop();
  EXPECT_EQ(r.Size(), 2u);
}

TEST(TimerTest, CallbackMayEndItsOwnTimer) {
  Recorder r;
  void* timer = zuTimerCreate();
  r.timer = timer;
  r.endFromCallback = true;
  zuTimerSetBeginRun(timer, true);
  StreamCapture out(1);
  out.Start();
  ASSERT_TRUE(zuTimerBegin(timer, 1000, OnTick, &r));
  ASSERT_TRUE(WaitFor([&] { return r.Size() == 1; }));
  usleep(1500 * 1000);
  EXPECT_EQ(r.Size(), 1u);  // the begin-run call ended it
  // Ended and detached: a new run may begin at once.
  r.endFromCallback = false;
  ASSERT_TRUE(zuTimerBegin(timer, 1000, OnTick, &r));
  ASSERT_TRUE(WaitFor([&] { return r.Size() == 2; }));
  zuTimerDestory(timer);
  out.Stop();
}

TEST(TimerTest, DestroyStopsARunningTimer) {
  Recorder r;
  void* timer = zuTimerCreate();
  ASSERT_TRUE(zuTimerBegin(timer, 60000, OnTick, &r));
  usleep(50 * 1000);
  StreamCapture out(1);
  out.Start();
  int64_t start = MonotonicMs();
  zuTimerDestory(timer);
  EXPECT_LT(MonotonicMs() - start, 300);
  EXPECT_EQ(out.Stop(), "\033[1;31mEnd-10\033[0m\n");
  EXPECT_EQ(r.Size(), 0u);
}

// Two timers whose begin-run callbacks meet and then end each other.
struct Pair {
  void* timer[2] = {nullptr, nullptr};
  std::atomic<int> arrived{0};
  std::atomic<int> ended{0};
};
struct Side {
  Pair* pair;
  int me;
};

void EndTheOther(void* p, unsigned long) {
  Side* side = static_cast<Side*>(p);
  Pair* pair = side->pair;
  pair->arrived.fetch_add(1);
  // Both callbacks run before either ends the other, so each End finds the other waiting.
  zu::test::WaitFor([&] { return pair->arrived.load() >= 2; }, 2000);
  zuTimerEnd(pair->timer[1 - side->me]);
  pair->ended.fetch_add(1);
}

TEST(TimerTest, TimersThatEndEachOtherStopPromptlyAndAreDestroyedAfterwards) {
  StreamCapture out(1);
  out.Start();
  const unsigned long forcedBefore = zuThreadForcedStops();
  for (int round = 0; round < 3; ++round) {
    // On the heap and never freed: a round that hangs must not leave its threads on a stack.
    Pair* pair = new Pair;
    Side* sides = new Side[2]{{pair, 0}, {pair, 1}};
    std::atomic<bool>* done = new std::atomic<bool>(false);
    for (int i = 0; i < 2; ++i) {
      pair->timer[i] = zuTimerCreate();
      zuTimerSetBeginRun(pair->timer[i], true);
    }
    std::thread([pair, sides, done] {
      for (int i = 0; i < 2; ++i) zuTimerBegin(pair->timer[i], 60000, EndTheOther, &sides[i]);
      zu::test::WaitFor([&] { return pair->ended.load() == 2; }, 30000);
      for (int i = 0; i < 2; ++i) zuTimerDestory(pair->timer[i]);
      done->store(true);
    }).detach();
    // Without a stall of the End's whole wait (10 s), and the destroys return.
    ASSERT_TRUE(WaitFor([&] { return done->load(); }, 6000)) << "round " << round;
    EXPECT_EQ(pair->ended.load(), 2);
    delete pair;
    delete[] sides;
    delete done;
  }
  EXPECT_EQ(zuThreadForcedStops(), forcedBefore);  // neither thread was cancelled
  out.Stop();
}

}  // namespace
