#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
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

// Threads of this process now. The first call starts and joins a thread before it counts, so
// that a sanitizer's helper thread, started with the first thread, is counted from the start.
int TaskCount() {
  static const bool warm = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)warm;
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (struct dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// Two timers whose begin-run callbacks meet and then end or destroy each other.
enum Act { kEnd, kDestroy };
struct Circle {
  void* timer[2] = {nullptr, nullptr};
  Act act[2] = {kEnd, kEnd};
  std::atomic<int> arrived{0};
  std::atomic<int> done{0};
};
struct Member {
  Circle* circle;
  int me;
};

void ActOnTheOther(void* p, unsigned long) {
  Member* member = static_cast<Member*>(p);
  Circle* circle = member->circle;
  const int other = 1 - member->me;
  circle->arrived.fetch_add(1);
  zu::test::WaitFor([&] { return circle->arrived.load() >= 2; }, 2000);
  if (circle->act[member->me] == kDestroy)
    zuTimerDestory(circle->timer[other]);
  else
    zuTimerEnd(circle->timer[other]);
  circle->done.fetch_add(1);  // the last touch of the circle
}

TEST(TimerTest, TimersThatDestroyEachOtherFromTheirCallbacksStopPromptlyAndLeaveNoThread) {
  const unsigned long forcedBefore = zuThreadForcedStops();
  const int tasksBefore = TaskCount();
  const Act cases[][2] = {{kDestroy, kDestroy}, {kDestroy, kEnd}, {kEnd, kDestroy}};
  std::string failed;  // the rounds that did not finish; reported once the output is back
  StreamCapture out(1);
  out.Start();
  for (const auto& acts : cases) {
    for (int round = 0; round < 3 && failed.empty(); ++round) {
      // On the heap and never freed when a round hangs: its threads may still use them.
      Circle* circle = new Circle;
      Member* members = new Member[2]{{circle, 0}, {circle, 1}};
      std::atomic<bool>* done = new std::atomic<bool>(false);
      for (int i = 0; i < 2; ++i) {
        circle->act[i] = acts[i];
        circle->timer[i] = zuTimerCreate();
        zuTimerSetBeginRun(circle->timer[i], true);
      }
      std::thread([circle, members, done] {
        for (int i = 0; i < 2; ++i)
          zuTimerBegin(circle->timer[i], 60000, ActOnTheOther, &members[i]);
        zu::test::WaitFor([&] { return circle->done.load() == 2; }, 30000);
        // A timer that no callback destroyed is destroyed here.
        for (int i = 0; i < 2; ++i)
          if (circle->act[1 - i] != kDestroy) zuTimerDestory(circle->timer[i]);
        done->store(true);
      }).detach();
      // Without a stall of an End's whole wait (10 s), and every destroy returns.
      if (!WaitFor([&] { return done->load(); }, 6000) || circle->done.load() != 2) {
        failed = "acts " + std::to_string(acts[0]) + std::to_string(acts[1]) + " round " +
                 std::to_string(round);
        break;
      }
      delete circle;
      delete[] members;
      delete done;
    }
  }
  // Threads left running by a destroy end once their callbacks return.
  const bool threadsEnded =
      failed.empty() && WaitFor([&] { return TaskCount() <= tasksBefore; }, 6000);
  out.Stop();
  ASSERT_EQ(failed, "");
  EXPECT_TRUE(threadsEnded) << TaskCount() << " threads, " << tasksBefore << " before";
  EXPECT_EQ(zuThreadForcedStops(), forcedBefore);  // no thread was cancelled
}

struct SelfDestroy {
  void* timer = nullptr;
  std::atomic<int> calls{0};
};

void DestroyOwnTimer(void* p, unsigned long) {
  SelfDestroy* s = static_cast<SelfDestroy*>(p);
  zuTimerDestory(s->timer);
  s->calls.fetch_add(1);
}

TEST(TimerTest, CallbackMayDestroyItsOwnTimer) {
  const unsigned long forcedBefore = zuThreadForcedStops();
  const int tasksBefore = TaskCount();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    SelfDestroy* s = new SelfDestroy;  // never freed when a round hangs
    s->timer = zuTimerCreate();
    zuTimerSetBeginRun(s->timer, true);
    StreamCapture out(1);
    out.Start();
    const bool began = zuTimerBegin(s->timer, 1000, DestroyOwnTimer, s);
    const bool called = began && WaitFor([&] { return s->calls.load() == 1; });
    const bool ended = called && WaitFor([&] { return TaskCount() <= tasksBefore; });
    EXPECT_EQ(out.Stop(), "\033[1;31mEnd-10\033[0m\n");
    ASSERT_TRUE(began);
    ASSERT_TRUE(called);
    ASSERT_TRUE(ended) << TaskCount() << " threads, " << tasksBefore << " before";
    EXPECT_EQ(s->calls.load(), 1);
    delete s;
  }
  EXPECT_EQ(zuThreadForcedStops(), forcedBefore);
}

}  // namespace
