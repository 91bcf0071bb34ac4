// Threads sharing one store: setters, getters, streams and registrations at once.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ConfigTestUtil.h"
#include "ZuTestSupport.h"

using namespace zu::test;

namespace {

class ThreadsTest : public TempDirTest {};

TEST_F(ThreadsTest, SharedStoreKeepsEveryValue) {
  auto cfg = OpenCfg(Path("t.xml"));
  ASSERT_NE(cfg, nullptr);
  constexpr int kThreads = 4;
  constexpr int kRounds = 60;
  std::atomic<int> failures{0};
  std::mutex streams;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::string key = "root\\t" + std::to_string(t) + "\\k" + std::to_string(i % 8);
        if (zuCfgRegistAttribValueInt(cfg.get(), key.c_str(), IntRange(0, 1000), nullptr, 0) != 0 ||
            zuCfgSetAttribValueInt(cfg.get(), key.c_str(), i) != 0) {
          ++failures;
        }
        int v = -1;
        if (zuCfgGetAttribValueInt(cfg.get(), key.c_str(), &v) != 0 || v != i) ++failures;
        // A handed-out stream lasts until the next request of its kind: callers that share
        // a store copy it under a lock of their own.
        std::string vs, as;
        {
          std::lock_guard<std::mutex> hold(streams);
          vs = zuCfgGetValStream(cfg.get(), nullptr);
          as = zuCfgGetAttStream(cfg.get(), nullptr);
        }
        if (vs.find("<root>") == std::string::npos || as.empty()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  cfg.reset();
  auto again = OpenCfg(Path("t.xml"));
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < 8; ++k) {
      std::string key = "root\\t" + std::to_string(t) + "\\k" + std::to_string(k);
      int v = -1;
      EXPECT_EQ(zuCfgGetAttribValueInt(again.get(), key.c_str(), &v), ZU_ErrSuccess) << key;
      EXPECT_EQ(v % 8, k) << key;
      EXPECT_GE(v, kRounds - 8) << key;
    }
  }
}

}  // namespace
