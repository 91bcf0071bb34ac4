// The transport's own thread functions.

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "ZuTestSupport.h"
#include "network/ZuKNet.h"

namespace {

struct Worker {
  std::atomic<HZUKNetThread> self{nullptr};
  std::atomic<int> ran{0};
  std::atomic<int> finished{0};
};

void PollsItsStopFlag(void* p) {
  Worker* w = static_cast<Worker*>(p);
  w->ran = 1;
  while (w->self.load() == nullptr) usleep(1000);
  while (!zuKNetThreadIsStop(w->self.load())) usleep(1000);
  usleep(50000);  // some clean-up work after the stop was asked
  w->finished = 1;
}

void IgnoresEverything(void* p) {
  Worker* w = static_cast<Worker*>(p);
  int old;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
  w->ran = 1;
  while (!w->finished.load()) usleep(1000);
}

TEST(KNetThread, StopsCooperativelyAndJoins) {
  Worker w;
  HZUKNetThread h = zuKNetThreadBegin(PollsItsStopFlag, &w, 0);
  ASSERT_NE(nullptr, h);
  w.self = h;
  EXPECT_EQ(0, zuKNetThreadIsStop(h));
  while (!w.ran) usleep(1000);
  EXPECT_EQ(ZU_ErrSuccess, zuKNetThreadEnd(h, 5));
  // The thread ended by itself, having finished its work: it was not cancelled.
  EXPECT_EQ(1, w.finished.load());
}

TEST(KNetThread, ReportsAThreadThatWillNotEnd) {
  Worker w;
  HZUKNetThread h = zuKNetThreadBegin(IgnoresEverything, &w, 0);
  ASSERT_NE(nullptr, h);
  while (!w.ran) usleep(1000);
  int64_t t0 = zu::test::MonotonicMs();
  EXPECT_EQ(ZU_ErrTimeOut, zuKNetThreadEnd(h, 1));
  EXPECT_GE(zu::test::MonotonicMs() - t0, 1000);
  EXPECT_EQ(1, zuKNetThreadIsStop(h));  // the handle stays valid
  w.finished = 1;
  usleep(20000);
  EXPECT_EQ(ZU_ErrSuccess, zuKNetThreadEnd(h, 0));  // now holds no thread: freed
}

void IgnoresTheStopFlag(void* p) {
  Worker* w = static_cast<Worker*>(p);
  w->ran = 1;
  for (;;) {
    try {
      usleep(1000);  // a cancellation point
    } catch (...) {
      throw;  // the unwinding of a cancellation passes through
    }
  }
}

TEST(KNetThread, CancelsAThreadThatIgnoresItsStopFlag) {
  // The thread's body runs inside a catch-all: the cancellation must still end the thread
  // (a swallowed unwind would abort the process).
  Worker w;
  HZUKNetThread h = zuKNetThreadBegin(IgnoresTheStopFlag, &w, 0);
  ASSERT_NE(nullptr, h);
  while (!w.ran) usleep(1000);
  int64_t t0 = zu::test::MonotonicMs();
  EXPECT_EQ(ZU_ErrSuccess, zuKNetThreadEnd(h, 1));
  int64_t spent = zu::test::MonotonicMs() - t0;
  EXPECT_GE(spent, 900);   // it had its chance to stop by itself
  EXPECT_LT(spent, 3000);  // and was cancelled right after
}

TEST(KNetThread, RefusesBadArguments) {
  EXPECT_EQ(nullptr, zuKNetThreadBegin(nullptr, nullptr, 0));
  EXPECT_EQ(ZU_ErrParamerErr, zuKNetThreadEnd(nullptr, 1));
  EXPECT_EQ(0, zuKNetThreadIsStop(nullptr));
  Worker w;
  HZUKNetThread h = zuKNetThreadBegin(PollsItsStopFlag, &w, 0);
  w.self = h;
  EXPECT_EQ(ZU_ErrParamerErr, zuKNetThreadEnd(h, -1));
  EXPECT_EQ(0, zuKNetThreadIsStop(h));
  EXPECT_EQ(ZU_ErrSuccess, zuKNetThreadEnd(h, 5));
}

}  // namespace
