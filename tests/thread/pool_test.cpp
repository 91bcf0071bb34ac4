/*
 * Drives the thread pool through its C interface and checks what it accepts, counts, runs and
 * cancels. Tests park workers in Blocks with a Gate, so that the queue behind them fills in a
 * known way, and then read the counters or the sum that Count builds up. Tasks run on other
 * threads, so shared state is atomic and is awaited with WaitFor. Stopping workers prints to
 * standard output, which is captured to keep the test log readable or to check the text.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "ZuTestSupport.h"
#include "thread/ZuThreadPool.h"

using zu::test::MonotonicMs;
using zu::test::StreamCapture;

namespace {

template <class F>
bool WaitFor(F cond, int limitMs = 3000) {
  return zu::test::WaitFor(cond, limitMs);
}

// The fields start at -1, so a count the pool failed to write cannot pass for a real zero.
struct Counts {
  int threads = -1, capacity = -1, dealt = -1, waiting = -1;
};

Counts GetCounts(void* pool) {
  Counts c;
  EXPECT_TRUE(zuThreadPoolGetCount(pool, &c.threads, &c.capacity, &c.dealt, &c.waiting));
  return c;
}

// The step travels in the pointer value itself, so queued tasks need no storage that must outlive
// them.
void Count(void* p, void* step) {
  static_cast<std::atomic<int>*>(p)->fetch_add(static_cast<int>(reinterpret_cast<intptr_t>(step)));
}

// Holds its worker until *release is set; counts the workers inside.
struct Gate {
  std::atomic<int> release{0};
  std::atomic<int> inside{0};
  std::atomic<int> left{0};
};

// usleep is a cancellation point, so a stop can end this loop without release being set; the
// unwinding then runs the destructor of Leave.
void Blocks(void* p, void*) {
  Gate* g = static_cast<Gate*>(p);
  struct Leave {
    Gate* g;
    ~Leave() { ++g->left; }  // also on cancellation
  } leave{g};
  ++g->inside;
  while (!g->release.load()) usleep(2000);
}

TEST(ThreadPoolTest, ArgumentsAreChecked) {
  EXPECT_EQ(zuThreadPoolCreate(-1, 5), nullptr);
  EXPECT_EQ(zuThreadPoolCreate(2, -1), nullptr);
  EXPECT_FALSE(zuThreadPoolStart(nullptr));
  EXPECT_FALSE(zuThreadPoolAddWork(nullptr, Count, nullptr, nullptr));
  EXPECT_FALSE(zuThreadPoolGetCount(nullptr, nullptr, nullptr, nullptr, nullptr));
  zuThreadPoolStop(nullptr);
  zuThreadPoolDestory(nullptr);

  void* pool = zuThreadPoolCreate(0, 0);
  ASSERT_NE(pool, nullptr);
  EXPECT_TRUE(zuThreadPoolGetCount(pool, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(zuThreadPoolStart(pool));  // no threads: nothing can fail
  EXPECT_FALSE(zuThreadPoolAddWork(pool, Count, nullptr, nullptr));  // capacity 0
  zuThreadPoolDestory(pool);

  pool = zuThreadPoolCreate(1, 4);
  EXPECT_FALSE(zuThreadPoolAddWork(pool, nullptr, nullptr, nullptr));
  Counts c = GetCounts(pool);
  EXPECT_EQ(c.threads, 1);
  EXPECT_EQ(c.capacity, 4);
  EXPECT_EQ(c.dealt, 0);
  EXPECT_EQ(c.waiting, 0);
  zuThreadPoolDestory(pool);  // never started
}

TEST(ThreadPoolTest, FullQueueRefusesWork) {
  Gate gate;
  std::atomic<int> sum{0};
  void* pool = zuThreadPoolCreate(1, 2);
  ASSERT_TRUE(zuThreadPoolStart(pool));
  ASSERT_TRUE(zuThreadPoolAddWork(pool, Blocks, &gate, nullptr));
  // Until the worker has taken the blocking task, that task fills one of the two queue places and
  // the adds below could be refused.
  ASSERT_TRUE(WaitFor([&] { return gate.inside.load() == 1; }));
  EXPECT_TRUE(zuThreadPoolAddWork(pool, Count, &sum, reinterpret_cast<void*>(1)));
  EXPECT_TRUE(zuThreadPoolAddWork(pool, Count, &sum, reinterpret_cast<void*>(10)));
  // The steps 1, 10 and 100 tell the tasks apart: a final sum of 11 means the first two ran and
  // the refused one did not.
  EXPECT_FALSE(zuThreadPoolAddWork(pool, Count, &sum, reinterpret_cast<void*>(100)));
  Counts c = GetCounts(pool);
  EXPECT_EQ(c.threads, 1);
  EXPECT_EQ(c.capacity, 2);
  EXPECT_EQ(c.dealt, 1);
  EXPECT_EQ(c.waiting, 2);
  gate.release = 1;
  ASSERT_TRUE(WaitFor([&] { return sum.load() == 11; }));
  c = GetCounts(pool);
  // The blocking task counts too: 1 + 2 = 3.
  EXPECT_EQ(c.dealt, 3);
  EXPECT_EQ(c.waiting, 0);
  StreamCapture out(1);
  out.Start();
  zuThreadPoolDestory(pool);
  out.Stop();
}

TEST(ThreadPoolTest, WorkersShareTheTasks) {
  std::atomic<int> sum{0};
  void* pool = zuThreadPoolCreate(4, 1000);
  ASSERT_TRUE(zuThreadPoolStart(pool));
  int64_t start = MonotonicMs();
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(zuThreadPoolAddWork(pool, Count, &sum, reinterpret_cast<void*>(1)));
  ASSERT_TRUE(WaitFor([&] { return sum.load() == 500; }));
  // If each of the 4 workers took one task per look, 500 tasks would need about 125 looks, or 12.5
  // s; the bound shows that workers go on without waiting between tasks.
  EXPECT_LT(MonotonicMs() - start, 1000);  // idle workers look every 100 ms
  EXPECT_EQ(GetCounts(pool).dealt, 500);
  StreamCapture out(1);
  out.Start();
  zuThreadPoolDestory(pool);
  out.Stop();
}

TEST(ThreadPoolTest, StopCancelsWorkersAndStartResumesTheQueue) {
  Gate gate;
  std::atomic<int> sum{0};
  void* pool = zuThreadPoolCreate(2, 10);
  ASSERT_TRUE(zuThreadPoolStart(pool));
  EXPECT_FALSE(zuThreadPoolStart(pool));  // already running
  ASSERT_TRUE(zuThreadPoolAddWork(pool, Blocks, &gate, nullptr));
  ASSERT_TRUE(zuThreadPoolAddWork(pool, Blocks, &gate, nullptr));
  ASSERT_TRUE(WaitFor([&] { return gate.inside.load() == 2; }));
  // Both workers are held, so these three tasks can only wait in the queue.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(zuThreadPoolAddWork(pool, Count, &sum, reinterpret_cast<void*>(1)));

  StreamCapture out(1);
  out.Start();
  int64_t start = MonotonicMs();
  zuThreadPoolStop(pool);
  EXPECT_LT(MonotonicMs() - start, 500);
  std::string text = out.Stop();
  // The gate is never released in this test, so left can reach 2 only through unwinding.
  EXPECT_EQ(gate.left.load(), 2);  // both busy workers were cancelled
  EXPECT_NE(text.find("\033[1;31mEnd-0\033[0m\n"), std::string::npos) << text;
  Counts c = GetCounts(pool);
  // A cancelled task still counts as dealt.
  EXPECT_EQ(c.dealt, 2);
  EXPECT_EQ(c.waiting, 3);  // queued tasks stay queued
  EXPECT_EQ(sum.load(), 0);

  out.Start();
  zuThreadPoolStop(pool);  // nothing left to stop
  EXPECT_EQ(out.Stop(), "");

  ASSERT_TRUE(zuThreadPoolStart(pool));
  // The sum reaches 3 only if the tasks queued before the stop outlived it.
  ASSERT_TRUE(WaitFor([&] { return sum.load() == 3; }));
  out.Start();
  zuThreadPoolDestory(pool);
  out.Stop();
}

TEST(ThreadPoolTest, DestroyWithBusyWorkersAndQueuedTasks) {
  Gate gate;
  std::atomic<int> sum{0};
  void* pool = zuThreadPoolCreate(3, 100);
  ASSERT_TRUE(zuThreadPoolStart(pool));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(zuThreadPoolAddWork(pool, Blocks, &gate, nullptr));
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(zuThreadPoolAddWork(pool, Count, &sum, reinterpret_cast<void*>(1)));
  // All three workers must be inside the gate before the destroy, or a free one could take Count
  // tasks and spoil the zero sum.
  ASSERT_TRUE(WaitFor([&] { return gate.inside.load() == 3; }));
  StreamCapture out(1);
  out.Start();
  zuThreadPoolDestory(pool);
  out.Stop();
  EXPECT_EQ(gate.left.load(), 3);
  EXPECT_EQ(sum.load(), 0);
}

struct SelfStop {
  void* pool = nullptr;
  bool destroy = false;
  std::atomic<int> done{0};
};

// done is set after the call, so it shows that the stop or destroy returned on the worker itself.
// After a destroy only s may be touched, since the pool is gone.
void StopsOwnPool(void* p, void*) {
  SelfStop* s = static_cast<SelfStop*>(p);
  if (s->destroy) {
    zuThreadPoolDestory(s->pool);
  } else {
    zuThreadPoolStop(s->pool);
  }
  s->done = 1;
}

TEST(ThreadPoolTest, TaskMayStopOrDestroyItsOwnPool) {
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy);
    SelfStop s;
    s.destroy = destroy;
    std::atomic<int> sum{0};
    s.pool = zuThreadPoolCreate(2, 10);
    StreamCapture out(1);
    out.Start();
    ASSERT_TRUE(zuThreadPoolStart(s.pool));
    ASSERT_TRUE(zuThreadPoolAddWork(s.pool, StopsOwnPool, &s, nullptr));
    ASSERT_TRUE(WaitFor([&] { return s.done.load() == 1; }));
    usleep(250 * 1000);  // the released worker takes no further task
    if (!destroy) {
      // A stopped pool still accepts work and keeps it for the next start.
      ASSERT_TRUE(zuThreadPoolAddWork(s.pool, Count, &sum, reinterpret_cast<void*>(1)));
      usleep(250 * 1000);
      EXPECT_EQ(sum.load(), 0);  // stopped: nobody runs it
      ASSERT_TRUE(zuThreadPoolStart(s.pool));
      ASSERT_TRUE(WaitFor([&] { return sum.load() == 1; }));
      zuThreadPoolDestory(s.pool);
    }
    out.Stop();
  }
}

}  // namespace
