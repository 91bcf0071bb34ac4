// The queue served in turns per connection: the order items come out in, whatever the order
// they went in.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ZuTurnQueue.h"

namespace {

using zu::internal::TurnQueue;

// Pushes "k:n" items (connection k, item n) in the order given, then pops them all.
std::string Served(const std::vector<std::pair<unsigned long long, int>>& pushed) {
  TurnQueue<std::string> q;
  for (const auto& p : pushed)
    q.Push(p.first, std::to_string(p.first) + ":" + std::to_string(p.second));
  std::string out, item;
  unsigned long long key = 0;
  while (q.Pop(item, &key)) {
    EXPECT_EQ(std::to_string(key), item.substr(0, item.find(':')));
    out += (out.empty() ? "" : " ") + item;
  }
  EXPECT_EQ(0u, q.Size());
  return out;
}

TEST(TurnQueue, ConnectionsTakeTurnsAndEachKeepsItsOwnOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<unsigned long long, int>> pushed;
    const char* served;
  } cases[] = {
      {"one connection keeps arrival order", {{7, 1}, {7, 2}, {7, 3}}, "7:1 7:2 7:3"},
      {"a flood ahead of a single item lets it through after one",
       {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 1}},
       "1:1 2:1 1:2 1:3 1:4"},
      {"three connections alternate, the round follows first arrival",
       {{3, 1}, {3, 2}, {5, 1}, {4, 1}, {4, 2}, {5, 2}, {3, 3}},
       "3:1 5:1 4:1 3:2 5:2 4:2 3:3"},
      {"connection 0 is a connection like any other", {{0, 1}, {0, 2}, {9, 1}}, "0:1 9:1 0:2"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.served, Served(c.pushed)) << c.name;
}

TEST(TurnQueue, AConnectionThatRanDryJoinsTheRoundAtItsEnd) {
  TurnQueue<int> q;
  q.Push(1, 10);
  q.Push(2, 20);
  q.Push(2, 21);
  int item = 0;
  ASSERT_TRUE(q.Pop(item));
  EXPECT_EQ(10, item);  // connection 1 has nothing left and leaves the round
  q.Push(1, 11);        // and comes back behind connection 2
  EXPECT_EQ(3u, q.Size());
  std::vector<int> rest;
  q.Drain([&](int i) { rest.push_back(i); });
  EXPECT_EQ((std::vector<int>{20, 11, 21}), rest);
  EXPECT_TRUE(q.Empty());
  EXPECT_FALSE(q.Pop(item));
}

}  // namespace
