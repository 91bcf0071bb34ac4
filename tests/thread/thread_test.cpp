#include <gtest/gtest.h>
#include <limits.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <limits>
#include <string>

#include "ZuTestSupport.h"
#include "thread/ZuThread.h"

using zu::test::MonotonicMs;
using zu::test::StreamCapture;

namespace {

void SleepMs(int ms) { usleep(ms * 1000); }

template <class F>
bool WaitFor(F cond, int limitMs = 3000) {
  return zu::test::WaitFor(cond, limitMs);
}

// Virtual memory of the process in kB: an unjoined finished thread keeps its stack mapped.
long VmSizeKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 7, "VmSize:") == 0) return std::stol(line.substr(7));
  }
  return -1;
}

// Counts live thread bodies; the destructor also runs when a thread is forced or cancelled.
struct Alive {
  explicit Alive(std::atomic<int>& n) : count(n) { ++count; }
  ~Alive() { --count; }
  std::atomic<int>& count;
};

// ---- plain thread handle ---------------------------------------------------------------

enum class Body { Cooperative, EndsAfterOneSecond, IgnoresStop };

struct PlainCtx {
  Body body;
  std::atomic<HZUThread> handle{nullptr};
  std::atomic<int> alive{0};
  std::atomic<int> sawStop{0};
};

void PlainBody(void* p) {
  PlainCtx* ctx = static_cast<PlainCtx*>(p);
  Alive alive(ctx->alive);
  while (ctx->handle.load() == nullptr) SleepMs(1);
  HZUThread h = ctx->handle.load();
  switch (ctx->body) {
    case Body::Cooperative:
      while (zuThreadIsStop(h) == 0) SleepMs(5);
      ctx->sawStop = 1;
      break;
    case Body::EndsAfterOneSecond:
      SleepMs(1000);
      break;
    case Body::IgnoresStop:
      for (;;) SleepMs(10);
  }
}

TEST(PlainThreadTest, ArgumentsAreChecked) {
  EXPECT_EQ(zuThreadBegin(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(zuThreadEnd(nullptr, 0), ZU_ErrParamerErr);
  EXPECT_EQ(zuThreadIsStop(nullptr), ZU_ErrParamerErr);

  PlainCtx ctx;
  ctx.body = Body::Cooperative;
  HZUThread h = zuThreadBegin(PlainBody, &ctx, 99);
  ASSERT_NE(h, nullptr);
  ctx.handle = h;
  // A wait below -1 is refused and the handle stays usable.
  EXPECT_EQ(zuThreadEnd(h, -2), ZU_ErrParamerErr);
  EXPECT_EQ(zuThreadIsStop(h), 0);
  EXPECT_EQ(zuThreadEnd(h, -1), ZU_ErrSuccess);
  EXPECT_EQ(ctx.sawStop.load(), 1);
  EXPECT_EQ(ctx.alive.load(), 0);
}

TEST(PlainThreadTest, EndWaitsForTheThreadThenForcesIt) {
  struct Case {
    Body body;
    int waitSec;
    ZuErr result;
    int64_t minMs, maxMs;
  };
  const Case cases[] = {
      {Body::Cooperative, 3, ZU_ErrSuccess, 0, 500},
      {Body::Cooperative, 0, ZU_ErrSuccess, 0, 500},  // may need the force: checked below
      {Body::EndsAfterOneSecond, 3, ZU_ErrSuccess, 900, 1800},
      {Body::EndsAfterOneSecond, -1, ZU_ErrSuccess, 900, 1800},
      {Body::EndsAfterOneSecond, INT_MAX, ZU_ErrSuccess, 900, 1800},  // a deadline past 2038
      {Body::IgnoresStop, 0, ZU_ErrTimeOut, 0, 500},
      {Body::IgnoresStop, 1, ZU_ErrTimeOut, 1000, 1800},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(i++);
    PlainCtx ctx;
    ctx.body = c.body;
    HZUThread h = zuThreadBegin(PlainBody, &ctx, 0);
    ASSERT_NE(h, nullptr);
    ctx.handle = h;
    ASSERT_TRUE(WaitFor([&] { return ctx.alive.load() == 1; }));
    SleepMs(20);
    int64_t start = MonotonicMs();
    ZuErr r = zuThreadEnd(h, c.waitSec);
    int64_t took = MonotonicMs() - start;
    if (c.body == Body::Cooperative && c.waitSec == 0) {
      // No time to look at the flag: either outcome, but the thread is gone either way.
      EXPECT_TRUE(r == ZU_ErrSuccess || r == ZU_ErrTimeOut) << r;
    } else {
      EXPECT_EQ(r, c.result);
    }
    EXPECT_GE(took, c.minMs);
    EXPECT_LT(took, c.maxMs);
    // Forced or not, the body has left by the time End returns.
    EXPECT_TRUE(WaitFor([&] { return ctx.alive.load() == 0; }, 200));
  }
}

void Idle(void*) {
  for (;;) SleepMs(10);
}

// qemu-user hands a signal to a guest thread at points from which the 32-bit ARM unwinder
// cannot leave (the process then aborts in the forced unwind); on the emulator the tests that
// force threads which are just starting or busy are left out.
const char* const kForcedStopUnderEmulation =
    "forced stops of starting threads abort in the unwinder under qemu-user";

TEST(PlainThreadTest, ForcedStopRightAfterBeginEndsOnlyThatThread) {
  if (zu::test::UnderEmulation()) GTEST_SKIP() << kForcedStopUnderEmulation;
  // The SIGQUIT handler is in place before the thread exists: the process survives.
  for (int i = 0; i < 20; ++i) {
    HZUThread h = zuThreadBegin(Idle, nullptr, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(zuThreadEnd(h, 0), ZU_ErrTimeOut);
  }
}

void Quick(void* p) { static_cast<std::atomic<int>*>(p)->fetch_add(1); }

TEST(PlainThreadTest, FinishedThreadsAreJoined) {
  std::atomic<int> ran{0};
  // Warm up the stack cache, then check that finished threads give their stacks back.
  zuThreadEnd(zuThreadBegin(Quick, &ran, 0), 1);
  long before = VmSizeKb();
  ASSERT_GT(before, 0);
  for (int i = 0; i < 48; ++i) {
    HZUThread h = zuThreadBegin(Quick, &ran, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(WaitFor([&] { return ran.load() == i + 2; }));
    SleepMs(1);
    EXPECT_EQ(zuThreadEnd(h, 2), ZU_ErrSuccess);
  }
  for (int i = 0; i < 16 && !zu::test::UnderEmulation(); ++i) {
    HZUThread h = zuThreadBegin(Idle, nullptr, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(zuThreadEnd(h, 0), ZU_ErrTimeOut);  // forced threads are collected too
  }
  // 64 leaked stacks would add at least 512 MB; malloc arenas of the threads add up to 64 MB each.
  EXPECT_LT(VmSizeKb() - before, 256 * 1024);
}

struct SelfCtx {
  std::atomic<HZUThread> handle{nullptr};
  std::atomic<int> result{-1};
  std::atomic<int64_t> took{-1};
};

void EndsItself(void* p) {
  SelfCtx* ctx = static_cast<SelfCtx*>(p);
  while (ctx->handle.load() == nullptr) SleepMs(1);
  int64_t start = MonotonicMs();
  ctx->result = zuThreadEnd(ctx->handle.load(), 5);
  ctx->took = MonotonicMs() - start;
}

TEST(PlainThreadTest, ThreadMayEndItsOwnHandle) {
  SelfCtx ctx;
  HZUThread h = zuThreadBegin(EndsItself, &ctx, 0);
  ASSERT_NE(h, nullptr);
  ctx.handle = h;
  ASSERT_TRUE(WaitFor([&] { return ctx.took.load() >= 0; }));
  EXPECT_EQ(ctx.result.load(), ZU_ErrSuccess);
  EXPECT_LT(ctx.took.load(), 500);
  SleepMs(50);  // the detached thread finishes and frees the record (leak check)
}

// ---- thread class ----------------------------------------------------------------------

struct ClassCtx {
  CZUThread* thread = nullptr;
  Body body = Body::Cooperative;
  std::atomic<int> alive{0};
  std::atomic<int> runs{0};
  std::atomic<int> sawStop{0};
};

void ClassBody(void* p) {
  ClassCtx* ctx = static_cast<ClassCtx*>(p);
  Alive alive(ctx->alive);
  ++ctx->runs;
  switch (ctx->body) {
    case Body::Cooperative:
      while (!ctx->thread->IsStop()) SleepMs(2);
      ctx->sawStop = 1;
      break;
    case Body::EndsAfterOneSecond:
      SleepMs(1000);
      break;
    case Body::IgnoresStop:
      for (;;) SleepMs(10);
  }
}

TEST(ClassThreadTest, EndOfAnIdleObjectDoesNothing) {
  CZUThread t;
  EXPECT_FALSE(t.Begin(nullptr, nullptr));
  StreamCapture out(1);
  out.Start();
  EXPECT_TRUE(t.End(3));
  EXPECT_EQ(out.Stop(), "");
  EXPECT_EQ(t.m_hThread, nullptr);
}

TEST(ClassThreadTest, CooperativeStopJoinsAndPrints) {
  ClassCtx ctx;
  CZUThread t;
  ctx.thread = &t;
  ASSERT_TRUE(t.Begin(ClassBody, &ctx));
  ASSERT_TRUE(WaitFor([&] { return ctx.alive.load() == 1; }));
  StreamCapture out(1);
  out.Start();
  int64_t start = MonotonicMs();
  EXPECT_TRUE(t.End(5));
  int64_t took = MonotonicMs() - start;
  EXPECT_EQ(out.Stop(), "\033[1;31mEnd-5\033[0m\n");
  EXPECT_LT(took, 500);
  EXPECT_EQ(ctx.sawStop.load(), 1);
  EXPECT_EQ(ctx.alive.load(), 0);
  EXPECT_EQ(t.m_hThread, nullptr);
  EXPECT_EQ(t.GetStop(), 1);
}

TEST(ClassThreadTest, TimedOutStopCancelsTheThread) {
  ClassCtx ctx;
  ctx.body = Body::IgnoresStop;
  CZUThread t;
  ctx.thread = &t;
  ASSERT_TRUE(t.Begin(ClassBody, &ctx));
  ASSERT_TRUE(WaitFor([&] { return ctx.alive.load() == 1; }));
  StreamCapture out(1);
  out.Start();
  int64_t start = MonotonicMs();
  EXPECT_TRUE(t.End(1));
  int64_t took = MonotonicMs() - start;
  std::string expected = std::string("\033[1;31mEnd-1\033[0m\n") +
                         "\033[1;31mEnd-wait timed out:error=110 " + strerror(110) +
                         " ret=0\033[0m\n";
  EXPECT_EQ(out.Stop(), expected);
  EXPECT_GE(took, 1000);
  EXPECT_LT(took, 1800);
  EXPECT_EQ(ctx.alive.load(), 0);  // unwound by the cancellation
  EXPECT_EQ(t.m_hThread, nullptr);
}

TEST(ClassThreadTest, LongestWaitIsAWaitWithoutLimit) {
  ClassCtx ctx;
  ctx.body = Body::EndsAfterOneSecond;
  CZUThread t;
  ctx.thread = &t;
  ASSERT_TRUE(t.Begin(ClassBody, &ctx));
  ASSERT_TRUE(WaitFor([&] { return ctx.alive.load() == 1; }));
  StreamCapture out(1);
  out.Start();
  int64_t start = MonotonicMs();
  EXPECT_TRUE(t.End(std::numeric_limits<long>::max()));
  int64_t took = MonotonicMs() - start;
  EXPECT_EQ(out.Stop(), "\033[1;31mEnd-" + std::to_string(std::numeric_limits<long>::max()) +
                            "\033[0m\n");  // waited, not timed out
  EXPECT_GE(took, 800);
  EXPECT_LT(took, 1800);
  EXPECT_EQ(ctx.alive.load(), 0);
}

void SpinsOnIsStop(void* p) {
  ClassCtx* ctx = static_cast<ClassCtx*>(p);
  Alive alive(ctx->alive);
  for (;;) ctx->thread->IsStop();  // ignores the flag; cancelled inside IsStop
}

TEST(ClassThreadTest, IsStopIsACancellationPoint) {
  ClassCtx ctx;
  CZUThread t;
  ctx.thread = &t;
  ASSERT_TRUE(t.Begin(SpinsOnIsStop, &ctx));
  ASSERT_TRUE(WaitFor([&] { return ctx.alive.load() == 1; }));
  StreamCapture out(1);
  out.Start();
  int64_t start = MonotonicMs();
  t.End(0);
  out.Stop();
  EXPECT_LT(MonotonicMs() - start, 500);
  EXPECT_EQ(ctx.alive.load(), 0);
}

TEST(ClassThreadTest, BeginRefusedOnlyWhileTheThreadRuns) {
  ClassCtx ctx;
  ctx.body = Body::EndsAfterOneSecond;
  CZUThread t;
  ctx.thread = &t;
  long before = VmSizeKb();
  ASSERT_TRUE(t.Begin(ClassBody, &ctx));
  EXPECT_FALSE(t.Begin(ClassBody, &ctx));
  // Finished but still recorded: joined and started again.
  ASSERT_TRUE(WaitFor([&] { return ctx.runs.load() == 1 && ctx.alive.load() == 0; }));
  SleepMs(50);
  ctx.body = Body::Cooperative;
  for (int i = 0; i < 40; ++i) {
    if (i == 0) {
      ASSERT_TRUE(t.Begin(ClassBody, &ctx));
    } else {  // the body may still be on its way out
      ASSERT_TRUE(WaitFor([&] { return t.Begin(ClassBody, &ctx); }, 1000)) << i;
    }
    ASSERT_TRUE(WaitFor([&] { return ctx.runs.load() == i + 2; }));
    t.m_bStopThread = 1;  // let it finish by itself, still recorded
    ASSERT_TRUE(WaitFor([&] { return ctx.alive.load() == 0; }));
  }
  EXPECT_EQ(ctx.runs.load(), 41);
  EXPECT_LT(VmSizeKb() - before, 256 * 1024);  // each finished thread was joined
  StreamCapture out(1);
  out.Start();
  t.End(1);
  out.Stop();
}

struct OwnCtx {
  std::atomic<CZUThread*> thread{nullptr};
  bool deleteIt = false;
  std::atomic<int> done{0};
  std::atomic<int64_t> took{-1};
};

void EndsOwnObject(void* p) {
  OwnCtx* ctx = static_cast<OwnCtx*>(p);
  while (ctx->thread == nullptr) SleepMs(1);
  int64_t start = MonotonicMs();
  if (ctx->deleteIt) {
    delete ctx->thread.load();
  } else {
    ctx->thread.load()->End(5);
  }
  ctx->took = MonotonicMs() - start;
  ctx->done = 1;
}

TEST(ClassThreadTest, ThreadMayEndOrDeleteItsOwnObject) {
  for (bool deleteIt : {false, true}) {
    SCOPED_TRACE(deleteIt);
    OwnCtx ctx;
    ctx.deleteIt = deleteIt;
    CZUThread* t = new CZUThread;
    StreamCapture out(1);
    out.Start();
    ASSERT_TRUE(t->Begin(EndsOwnObject, &ctx));
    ctx.thread = t;
    ASSERT_TRUE(WaitFor([&] { return ctx.done.load() == 1; }));
    EXPECT_LT(ctx.took.load(), 500);
    if (!deleteIt) {
      EXPECT_EQ(t->m_hThread, nullptr);
      EXPECT_EQ(t->IsStop(), 1);
      // Nothing recorded any more: a new thread may begin at once.
      ctx.done = 0;
      ctx.deleteIt = true;
      ASSERT_TRUE(t->Begin(EndsOwnObject, &ctx));
      ASSERT_TRUE(WaitFor([&] { return ctx.done.load() == 1; }));
    }
    EXPECT_EQ(out.Stop(), deleteIt ? "\033[1;31mEnd-0\033[0m\n"
                                   : "\033[1;31mEnd-5\033[0m\n\033[1;31mEnd-0\033[0m\n");
    SleepMs(20);  // the detached threads finish
  }
}

TEST(ClassThreadTest, DestructorCancelsARunningThread) {
  ClassCtx ctx;
  ctx.body = Body::IgnoresStop;
  StreamCapture out(1);
  out.Start();
  {
    CZUThread t;
    ctx.thread = &t;
    ASSERT_TRUE(t.Begin(ClassBody, &ctx));
    ASSERT_TRUE(WaitFor([&] { return ctx.alive.load() == 1; }));
  }
  std::string text = out.Stop();
  EXPECT_EQ(text.rfind("\033[1;31mEnd-0\033[0m\n\033[1;31mEnd-wait timed out:error=110 ", 0), 0u)
      << text;
  EXPECT_EQ(ctx.alive.load(), 0);
}

void Nothing(void*) {}

TEST(ClassThreadTest, CreateFailureIsReported) {
  // Default stacks of three quarters of the address space: thread creation fails.
  pthread_attr_t saved;
  ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
  pthread_attr_t huge;
  pthread_attr_init(&huge);
  ASSERT_EQ(pthread_attr_setstacksize(&huge, std::numeric_limits<size_t>::max() / 4 * 3), 0);
  ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
  CZUThread t;
  StreamCapture err(2);
  err.Start();
  bool began = t.Begin(Nothing, nullptr);
  std::string text = err.Stop();
  pthread_setattr_default_np(&saved);
  pthread_attr_destroy(&huge);
  pthread_attr_destroy(&saved);
  EXPECT_FALSE(began);
  EXPECT_EQ(text.rfind("Thread: create failed: ", 0), 0u) << text;
  EXPECT_EQ(t.m_hThread, nullptr);
}

}  // namespace
