#ifndef ZU_BENCH_BENCHUTIL_H
#define ZU_BENCH_BENCHUTIL_H

// Small helpers shared by the benchmark programs.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "ZuWaitSupport.h"

namespace zubench {

using zu::test::FreePort;

// Sends standard output to /dev/null for a scope: libraries that echo statements or print
// start-up texts there keep the benchmark's report clean.
class QuietStdout {
 public:
  QuietStdout() {
    fflush(stdout);
    m_saved = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    fflush(stdout);
    dup2(m_saved, 1);
    close(m_saved);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int m_saved;
};

// Counts arrivals that another thread waits for.
class Counter {
 public:
  void Add() {
    std::lock_guard<std::mutex> g(m_lock);
    ++m_n;
    m_cv.notify_all();
  }
  uint64_t Now() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_n;
  }
  // False when the count has not reached target within ms milliseconds.
  bool WaitFor(uint64_t target, int ms = 30000) {
    std::unique_lock<std::mutex> g(m_lock);
    return m_cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return m_n >= target; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  uint64_t m_n = 0;
};

}  // namespace zubench

#endif
