/*
 * Exercises the locking primitives from os/ZuSync.h through real threads and short sleeps. A
 * second thread shows whether a lock is really held, because the owner of a recursive mutex would
 * get in either way. Elapsed time on a millisecond clock shows whether an event wait blocked or
 * returned early. Null handles fall into two groups: reader-writer calls ignore them, while mutex
 * and event calls abort the process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ZuTestSupport.h"
#include "os/ZuSync.h"

using zu::test::MonotonicMs;

TEST(MutexTest, RecursiveLockNeedsEveryUnlockBeforeAnotherThreadGetsIt) {
  HZUMutex m = zuCreateMutex();
  zuLockMutex(m);
  zuLockMutex(m);  // same thread: does not block
  std::atomic<bool> acquired{false};
  std::thread other([&] {
    zuLockMutex(m);
    acquired = true;
    zuUnlockMutex(m);
  });
  // The first sleep lets the other thread reach its lock call while two locks are held. The second
  // gives it time to get in if a single unlock were wrongly enough.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  zuUnlockMutex(m);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(acquired.load());
  zuUnlockMutex(m);
  other.join();
  EXPECT_TRUE(acquired.load());
  zuDestroyMutex(m);
}

TEST(EventTest, SignalsDoNotAccumulate) {
  HZUEvent e = zuCreateEvent();
  EXPECT_EQ(zuSignalEvent(e), ZU_ErrSuccess);
  EXPECT_EQ(zuSignalEvent(e), ZU_ErrSuccess);
  int64_t start = MonotonicMs();
  EXPECT_EQ(zuWaitTimeoutEvent(e, 1000), ZU_ErrSuccess);
  EXPECT_LT(MonotonicMs() - start, 100);
  // The earlier wait used up the signal, so two signals release one wait and this one runs its
  // full second.
  EXPECT_EQ(zuWaitTimeoutEvent(e, 1000), ZU_ErrTimeOut);
  zuDestroyEvent(e);
}

TEST(EventTest, TimedWaitsLastTheirTimeOut) {
  struct Case {
    unsigned timeoutMs;
  };
  for (Case c : {Case{0}, Case{100}, Case{1500}}) {
    HZUEvent e = zuCreateEvent();
    int64_t start = MonotonicMs();
    EXPECT_EQ(zuWaitTimeoutEvent(e, c.timeoutMs), ZU_ErrTimeOut) << c.timeoutMs;
    int64_t elapsed = MonotonicMs() - start;
    EXPECT_GE(elapsed, static_cast<int64_t>(c.timeoutMs)) << c.timeoutMs;
    // The extra 150 ms allows for scheduling delay; the lower bound has no slack, so waking early
    // fails.
    EXPECT_LT(elapsed, static_cast<int64_t>(c.timeoutMs) + 150) << c.timeoutMs;
    // A time-out leaves the event unsignalled; a later signal is still seen.
    zuSignalEvent(e);
    EXPECT_EQ(zuWaitTimeoutEvent(e, 0), ZU_ErrSuccess);
    EXPECT_EQ(zuWaitTimeoutEvent(e, 0), ZU_ErrTimeOut);
    zuDestroyEvent(e);
  }
}

TEST(EventTest, WaiterWakesOnSignalFromAnotherThread) {
  HZUEvent e = zuCreateEvent();
  std::thread signaller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    zuSignalEvent(e);
  });
  int64_t start = MonotonicMs();
  zuWaitEvent(e);
  // The bound is 20 rather than 30 because the signaller may start sleeping before the clock is
  // read here.
  EXPECT_GE(MonotonicMs() - start, 20);
  signaller.join();
  EXPECT_EQ(zuWaitTimeoutEvent(e, 0), ZU_ErrTimeOut);
  zuDestroyEvent(e);
}

TEST(RWMutexTest, NullHandlesAreIgnoredAndReadersShare) {
  zuLockRMutex(nullptr);
  zuLockWMutex(nullptr);
  zuUnlockRWMutex(nullptr);
  zuDestroyRWMutex(nullptr);

  HZURWMutex rw = zuCreateRWMutex();
  ASSERT_NE(rw, nullptr);
  zuLockRMutex(rw);
  std::atomic<bool> reader{false};
  std::thread t([&] {
    zuLockRMutex(rw);
    reader = true;
    zuUnlockRWMutex(rw);
  });
  // This thread still holds its read lock during the join, so readers that excluded each other
  // would hang the test.
  t.join();
  EXPECT_TRUE(reader.load());
  zuUnlockRWMutex(rw);
  zuDestroyRWMutex(rw);
}

TEST(GuardTest, GuardsTakeOnlyWhatTheyAreGiven) {
  HZURWMutex rw = zuCreateRWMutex();
  {
    CZUAutoRWLock none(rw, 'x');  // neither locks nor unlocks
    CZUAutoRWLock nullLock(nullptr, 'w');
  }
  {
    // This would block if the 'x' guard had left the lock held, and the readers below would block
    // if this guard did not release it.
    CZUAutoRWLock writer(rw, 'w');
  }
  {
    CZUAutoRWLock reader1(rw, 'r');
    CZUAutoRWLock reader2(rw, 'r');
  }
  zuDestroyRWMutex(rw);

  CZULock lock;
  {
    CZUAutoLock outer(lock);
    CZUAutoLock inner(lock);  // recursive
    CZUAutoLock nothing;
  }
  // Only another thread can tell that both nested guards released the lock; this thread could
  // re-enter it regardless.
  std::thread t([&] { CZUAutoLock g(lock); });
  t.join();
}

TEST(SyncDeathTest, NullHandlesOfMutexAndEventAbortWithTheExpressionText) {
  struct Case {
    const char* name;
    void (*call)();
    const char* text;
  };
  // GCC and Clang expand NULL to __null, so the expected texts depend on the compiler.
  const Case cases[] = {
      {"lock", [] { zuLockMutex(nullptr); }, "hMutex != __null"},
      {"unlock", [] { zuUnlockMutex(nullptr); }, "hMutex != __null"},
      {"destroy mutex", [] { zuDestroyMutex(nullptr); }, "hMutex != __null"},
      {"wait", [] { zuWaitEvent(nullptr); }, "hEvent != __null"},
      {"timed wait", [] { zuWaitTimeoutEvent(nullptr, 1); }, "hEvent != __null"},
      {"signal", [] { zuSignalEvent(nullptr); }, "hEvent != __null"},
      {"destroy event", [] { zuDestroyEvent(nullptr); }, "hEvent != __null"},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(c.call(), c.text) << c.name;
  }
}
