// Message ids: their text form and uniqueness across factories and threads.
#include <gtest/gtest.h>
#include <regex.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RenduTestUtil.h"

using namespace rendu_test;

namespace {

// Pins the text form of an id, a local part, 17 digits and a 7-digit counter joined by dashes, and
// shows that the counter does not repeat when two factories are used from eight threads.
TEST(MsgIdTest, IdHasLocalPartTimeAndCounter) {
  Factory fac;
  char a[64], b[64];
  ASSERT_EQ(1, fac.f->CreateMsgID(a));
  ASSERT_EQ(1, fac.f->CreateMsgID(b));
  regex_t re;
  ASSERT_EQ(0, regcomp(&re, "^[^-]+-[0-9]{17}-[0-9]{7}$", REG_EXTENDED | REG_NOSUB));
  EXPECT_EQ(0, regexec(&re, a, 0, nullptr, 0)) << a;
  regfree(&re);
  std::string sa(a), sb(b);
  EXPECT_EQ(sa.substr(0, sa.find('-')), sb.substr(0, sb.find('-')));
  const long na = std::stol(sa.substr(sa.rfind('-') + 1));
  const long nb = std::stol(sb.substr(sb.rfind('-') + 1));
  // Neighbouring calls must give neighbouring counters, such as 0000041 then 0000042, so nothing
  // else may draw an id between the two.
  EXPECT_EQ(na + 1, nb);
}

TEST(MsgIdTest, TwoFactoriesOnManyThreadsNeverRepeatAnId) {
  Factory one, two;
  const int kThreads = 8, kEach = 2000;
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      IDozMsgFactory* f = (t % 2 ? one : two).f;
      for (int i = 0; i < kEach; ++i) {
        char id[64];
        f->CreateMsgID(id);
        // Each thread appends to its own inner vector and the outer one is already full size, so
        // no lock is needed.
        ids[t].push_back(id);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<std::string> numbers;
  for (const auto& list : ids) {
    for (const std::string& id : list) numbers.insert(id.substr(id.rfind('-') + 1));
  }
  // Comparing counters alone is stricter than comparing ids: 8 * 2000 calls must give 16000
  // different numbers, whatever the time part says.
  EXPECT_EQ(static_cast<size_t>(kThreads * kEach), numbers.size());
}

}  // namespace
