// Lock, guard and event costs against the plain pthread / standard library equivalents.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "os/ZuSync.h"

namespace {

// One thread locks and unlocks with nobody competing, so this is the cost of the uncontended path.
void MutexOurs(benchmark::State& state) {
  HZUMutex m = zuCreateMutex();
  for (auto _ : state) {
    zuLockMutex(m);
    zuUnlockMutex(m);
  }
  zuDestroyMutex(m);
}

// The mutex is of the recursive type, so the baseline also pays for tracking the owner and the
// lock depth.
void MutexBase(benchmark::State& state) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_t m;
  pthread_mutex_init(&m, &attr);
  // The attributes are only read during pthread_mutex_init; destroying them here does not affect
  // the mutex.
  pthread_mutexattr_destroy(&attr);
  for (auto _ : state) {
    pthread_mutex_lock(&m);
    pthread_mutex_unlock(&m);
  }
  pthread_mutex_destroy(&m);
}

void AutoLockOurs(benchmark::State& state) {
  CZULock lock;
  for (auto _ : state) {
    CZUAutoLock guard(lock);
    // A compiler barrier while the guard is held: memory writes must be completed before it. The
    // guard unlocks afterwards, at the end of each iteration.
    benchmark::ClobberMemory();
  }
}

void AutoLockBase(benchmark::State& state) {
  std::recursive_mutex lock;
  for (auto _ : state) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    benchmark::ClobberMemory();
  }
}

// One iteration: this thread signals the partner and waits for its answer.
void EventPingPongOurs(benchmark::State& state) {
  // Each direction has its own event. With a single one, a thread could consume the signal it had
  // just sent.
  HZUEvent ping = zuCreateEvent();
  HZUEvent pong = zuCreateEvent();
  std::atomic<bool> stop{false};
  std::thread partner([&] {
    for (;;) {
      zuWaitEvent(ping);
      if (stop.load(std::memory_order_relaxed)) break;
      zuSignalEvent(pong);
    }
  });
  for (auto _ : state) {
    zuSignalEvent(ping);
    zuWaitEvent(pong);
  }
  // stop has to be set before the last ping. The partner then wakes, sees it and leaves; in the
  // reverse order it could answer, wait again and block the join forever.
  stop = true;
  zuSignalEvent(ping);
  partner.join();
  zuDestroyEvent(ping);
  zuDestroyEvent(pong);
}

// The same exchange over auto-reset flags guarded by std::mutex / std::condition_variable.
struct StdEvent {
  std::mutex lock;
  std::condition_variable cond;
  // Remembers a signal that arrives before the wait. Signals do not add up: two before one Wait
  // release it once.
  bool signalled = false;
  void Signal() {
    std::lock_guard<std::mutex> guard(lock);
    if (!signalled) {
      signalled = true;
      cond.notify_one();
    }
  }
  void Wait() {
    std::unique_lock<std::mutex> guard(lock);
    // The condition is checked before sleeping and after each wake-up, which covers both an
    // earlier signal and a spurious wake-up.
    cond.wait(guard, [this] { return signalled; });
    signalled = false;
  }
};

void EventPingPongBase(benchmark::State& state) {
  StdEvent ping, pong;
  std::atomic<bool> stop{false};
  std::thread partner([&] {
    for (;;) {
      ping.Wait();
      // Relaxed order is enough, because stop is written before Signal and read after Wait, and
      // the mutex used by both orders the two.
      if (stop.load(std::memory_order_relaxed)) break;
      pong.Signal();
    }
  });
  for (auto _ : state) {
    ping.Signal();
    pong.Wait();
  }
  stop = true;
  ping.Signal();
  partner.join();
}

}  // namespace

BENCHMARK(MutexOurs)->Name("Mutex/ours");
BENCHMARK(MutexBase)->Name("Mutex/base");
BENCHMARK(AutoLockOurs)->Name("AutoLock/ours");
BENCHMARK(AutoLockBase)->Name("AutoLock/base");
// Much of an iteration is spent waiting for the partner, which this thread's CPU time would not
// show, so wall time is used.
BENCHMARK(EventPingPongOurs)->Name("EventPingPong/ours")->UseRealTime();
BENCHMARK(EventPingPongBase)->Name("EventPingPong/base")->UseRealTime();

BENCHMARK_MAIN();
