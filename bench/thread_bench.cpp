// Thread pool task latency and throughput, and thread stop time, against a plain
// condition-variable queue and std::thread with an atomic flag.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "thread/ZuThread.h"
#include "thread/ZuThreadPool.h"

namespace {

// Waits (spinning, then yielding) until counter reaches target.
void AwaitCount(const std::atomic<int>& counter, int target) {
  while (counter.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

// The release order pairs with the acquire load in AwaitCount: once the target count is seen, the
// work before each increment is visible too.
void Bump(void* p, void*) { static_cast<std::atomic<int>*>(p)->fetch_add(1, std::memory_order_release); }

// Work queue with one condition variable: the usual alternative to the polling pool.
class CvPool {
 public:
  explicit CvPool(int threads) {
    for (int i = 0; i < threads; ++i) m_threads.emplace_back([this] { Work(); });
  }
  // stop is set under the lock, so a worker cannot miss it between checking its condition and
  // going to sleep. Tasks still queued are run before the workers exit and the joins return.
  ~CvPool() {
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_stop = true;
    }
    m_cond.notify_all();
    for (auto& t : m_threads) t.join();
  }
  // The user pointer is stored as it is, so its target must live until the task has run. Notifying
  // after the lock is released keeps the woken worker from blocking on it at once.
  void Add(void (*func)(void*, void*), void* user) {
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_queue.push_back({func, user});
    }
    m_cond.notify_one();
  }

 private:
  struct Task {
    void (*func)(void*, void*);
    void* user;
  };
  void Work() {
    for (;;) {
      Task task;
      {
        std::unique_lock<std::mutex> g(m_lock);
        m_cond.wait(g, [this] { return m_stop || !m_queue.empty(); });
        // An empty queue here means that the wait ended because of m_stop; while tasks remain, a
        // stopping worker keeps taking them.
        if (m_queue.empty()) return;
        task = m_queue.front();
        m_queue.pop_front();
      }
      // Runs outside the lock, so other workers can fetch tasks and Add can queue more in the
      // meantime.
      task.func(task.user, nullptr);
    }
  }
  std::mutex m_lock;
  std::condition_variable m_cond;
  std::deque<Task> m_queue;
  bool m_stop = false;
  // Declared last, so the lock, the condition, the queue and the stop flag are all initialised
  // before the constructor starts workers that use them.
  std::vector<std::thread> m_threads;
};

// One task handed to an idle pool after a pause of 0 to 100 ms, timed from the hand-over
// until it starts running.
struct Stamp {
  // 0 means not started yet; MeasureLatency polls for any other value.
  std::atomic<int64_t> startedNs{0};
};

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void StampNow(void* p, void*) { static_cast<Stamp*>(p)->startedNs.store(NowNs()); }

template <class Submit>
void MeasureLatency(benchmark::State& state, Submit submit) {
  // The fixed seed gives both pools the same sequence of pauses.
  unsigned seed = 12345;
  for (auto _ : state) {
    seed = seed * 1103515245u + 12345u;
    // The low bits of this generator repeat quickly, so they are shifted out. The first seed
    // becomes 3554416254; shifted by 8 that is 13884438, and the remainder 84438 gives a pause of
    // about 84 ms.
    usleep((seed >> 8) % 100000);
    // The stamp lives on this stack frame while the worker writes to it. The polling loop below
    // does not end before that write, so the pointer stays valid.
    Stamp stamp;
    int64_t handed = NowNs();
    submit(&stamp);
    while (stamp.startedNs.load() == 0) usleep(50);
    // The start time comes from the task itself, so neither the pause nor the 50 microsecond
    // polling step is counted.
    state.SetIterationTime(static_cast<double>(stamp.startedNs.load() - handed) / 1e9);
  }
}

void PoolLatencyOurs(benchmark::State& state) {
  void* pool = zuThreadPoolCreate(1, 16);
  zuThreadPoolStart(pool);
  MeasureLatency(state, [&](Stamp* s) { zuThreadPoolAddWork(pool, StampNow, s, nullptr); });
  zuThreadPoolDestory(pool);
}

void PoolLatencyBase(benchmark::State& state) {
  CvPool pool(1);
  MeasureLatency(state, [&](Stamp* s) { pool.Add(StampNow, s); });
}

// A burst of 10,000 tasks over 4 workers.
constexpr int kBurst = 10000;

void PoolBurstOurs(benchmark::State& state) {
  void* pool = zuThreadPoolCreate(4, kBurst);
  zuThreadPoolStart(pool);
  std::atomic<int> done{0};
  int n = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) zuThreadPoolAddWork(pool, Bump, &done, nullptr);
    // done is not reset between iterations, so the target grows with it: 10,000 after the first
    // burst, 30,000 after the third.
    n += kBurst;
    AwaitCount(done, n);
  }
  zuThreadPoolDestory(pool);
}

void PoolBurstBase(benchmark::State& state) {
  CvPool pool(4);
  std::atomic<int> done{0};
  int n = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) pool.Add(Bump, &done);
    n += kBurst;
    // Waiting inside the loop times the whole burst, not just the queueing. It also means no task
    // still refers to done when done is destroyed, which happens before the pool is.
    AwaitCount(done, n);
  }
}

// Start a thread that polls its stop flag every millisecond, then stop it.
void Polls(void* p) {
  CZUThread* t = static_cast<CZUThread*>(p);
  while (!t->IsStop()) usleep(1000);
}

void ThreadStopOurs(benchmark::State& state) {
  CZUThread t;
  for (auto _ : state) {
    // The thread gets its own object as argument, because Polls asks that object whether to stop.
    t.Begin(Polls, &t);
    t.End(5);
  }
}

void ThreadStopBase(benchmark::State& state) {
  for (auto _ : state) {
    std::atomic<int> stop{0};
    std::thread t([&] {
      while (!stop.load()) usleep(1000);
    });
    stop = 1;
    // The thread refers to stop, a local of this iteration, so it must be joined before the
    // iteration ends. If it is asleep, the join waits for the rest of its 1 ms nap.
    t.join();
  }
}

struct PlainCtx {
  std::atomic<HZUThread> handle{nullptr};
};

// The new thread can run before zuThreadBegin has returned and its handle has been stored, so it
// first waits for the handle to appear in the context.
void PlainPolls(void* p) {
  PlainCtx* ctx = static_cast<PlainCtx*>(p);
  HZUThread h;
  while ((h = ctx->handle.load()) == nullptr) usleep(100);
  while (!zuThreadIsStop(h)) usleep(1000);
}

void PlainThreadStopOurs(benchmark::State& state) {
  for (auto _ : state) {
    PlainCtx ctx;
    ctx.handle = zuThreadBegin(PlainPolls, &ctx, 0);
    zuThreadEnd(ctx.handle.load(), 5);
  }
}

}  // namespace

// Manual time makes the library use the values from SetIterationTime. With pauses averaging about
// 50 ms, 40 iterations take about 2 seconds.
BENCHMARK(PoolLatencyOurs)->Name("PoolLatency/ours")->UseManualTime()->Iterations(40)->Unit(benchmark::kMicrosecond);
BENCHMARK(PoolLatencyBase)->Name("PoolLatency/base")->UseManualTime()->Iterations(40)->Unit(benchmark::kMicrosecond);
BENCHMARK(PoolBurstOurs)->Name("PoolBurst/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PoolBurstBase)->Name("PoolBurst/base")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ThreadStopOurs)->Name("ThreadStop/ours")->UseRealTime();
BENCHMARK(ThreadStopBase)->Name("ThreadStop/base")->UseRealTime();
BENCHMARK(PlainThreadStopOurs)->Name("PlainThreadStop/ours")->UseRealTime();
// The same baseline under a second name, so that PlainThreadStop has a counterpart to compare
// with.
BENCHMARK(ThreadStopBase)->Name("PlainThreadStop/base")->UseRealTime();

// The stop messages of the thread class go to standard output: keep them out of the report.
int main(int argc, char** argv) {
  // This copy must be taken before descriptor 1 is redirected; it is then the remaining way to the
  // real standard output.
  int report = dup(1);
  int devnull = open("/dev/null", O_WRONLY);
  dup2(devnull, 1);
  close(devnull);
  __gnu_cxx::stdio_filebuf<char> out(report, std::ios::out);
  // The library's console report goes through std::cout, which now writes to the saved descriptor,
  // while output sent directly to descriptor 1 is dropped.
  std::streambuf* old = std::cout.rdbuf(&out);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::cout.flush();
  // std::cout outlives out, so it gets its old buffer back before out is destroyed.
  std::cout.rdbuf(old);
  return 0;
}
