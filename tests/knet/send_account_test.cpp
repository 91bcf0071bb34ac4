// A connection's send account: the bytes accepted for it and not yet written.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "network/knet_linux/KNetSendAccount.h"

using zuknet::CSendAccount;

namespace {

TEST(KNetSendAccount, ASendIsAcceptedOnlyWhileTheTotalStaysWithinTheBound) {
  struct Step {
    const char* name;
    char op;  // 'a' TryAccept, 'f' Add (beyond the bound), 'd' Done
    uint64_t bytes;
    bool accepted;  // for 'a'
    uint64_t owed;  // afterwards
  } steps[] = {
      {"fits", 'a', 60, true, 60},
      {"fills it exactly", 'a', 40, true, 100},
      {"one byte too many", 'a', 1, false, 100},
      {"written in part", 'd', 30, true, 70},
      {"fits again", 'a', 30, true, 100},
      {"larger than the bound on its own", 'a', 101, false, 100},
      {"a copy for every connection passes it", 'f', 50, true, 150},
      {"nothing fits while over", 'a', 1, false, 150},
      {"all written", 'd', 150, true, 0},
      {"more written than owed stays at zero", 'd', 10, true, 0},
      {"a huge send does not wrap", 'a', ~0ull - 5, false, 0},
  };
  CSendAccount acc;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.op == 'a') EXPECT_EQ(s.accepted, acc.TryAccept(s.bytes, 100));
    if (s.op == 'f') acc.Add(s.bytes);
    if (s.op == 'd') acc.Done(s.bytes);
    EXPECT_EQ(s.owed, acc.Owed());
  }
}

// All accounts of the process share one budget; a connection that ends gives its share back
// at once, whatever becomes of the sends it was counted for.
TEST(KNetSendAccount, AllAccountsTogetherStayWithinTheProcessBudget) {
  const uint64_t base = CSendAccount::ProcessOwed();
  const uint64_t kProcess = base + 300;
  CSendAccount a, b, c;
  EXPECT_TRUE(a.TryAccept(100, 1000, kProcess));
  EXPECT_TRUE(b.TryAccept(60, 1000, kProcess));
  EXPECT_TRUE(c.TryAccept(40, 1000, kProcess));
  EXPECT_FALSE(c.TryAccept(101, 1000, kProcess)) << "the process budget was passed";
  EXPECT_EQ(40u, c.Owed());
  EXPECT_EQ(base + 200, CSendAccount::ProcessOwed());
  a.Retire();
  EXPECT_EQ(base + 100, CSendAccount::ProcessOwed());
  EXPECT_FALSE(a.TryAccept(1, 1000, kProcess)) << "an ended connection accepts nothing";
  a.Done(100);  // its frames dropped later change nothing more
  EXPECT_EQ(base + 100, CSendAccount::ProcessOwed());
  b.Done(60);
  c.Done(40);
  EXPECT_EQ(base, CSendAccount::ProcessOwed());
}

// A connection (or object) may owe after a send no more than stays free of the budget: one
// alone takes half, and one that owes little always finds room beside those that owe much.
TEST(KNetSendAccount, EachAccountOwesAtMostWhatStaysFreeOfTheBudget) {
  struct Row {
    const char* name;
    uint64_t owed, bytes, total, budget;
    bool fits;
  } rows[] = {
      {"alone, up to half", 0, 50, 0, 100, true},
      {"alone, past half", 0, 51, 0, 100, false},
      {"grows while the rest stays free", 40, 10, 40, 100, true},
      {"stops where others would lack room", 45, 10, 60, 100, false},
      {"a reader beside a holder of half", 0, 25, 50, 100, true},
      {"a reader beside five that stopped", 0, 8, 83, 100, true},
      {"never past the budget", 0, 10, 95, 100, false},
      {"huge sends do not wrap", 0, ~0ull - 5, 0, 100, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.fits, CSendAccount::FitsShare(r.owed, r.bytes, r.total, r.budget));
  }
  // Objects: one alone has the whole budget for its connections; beside another object that
  // owes something, its connections together take no more than stays free.
  const uint64_t base = CSendAccount::ProcessOwed();
  const uint64_t kProcess = base + 1000;
  zuknet::CSendShare one, other;
  CSendAccount a1, a2, b1;
  a1.SetOwner(&one);
  a2.SetOwner(&one);
  b1.SetOwner(&other);
  EXPECT_TRUE(a1.TryAccept(450, 10000, kProcess));
  EXPECT_TRUE(a2.TryAccept(250, 10000, kProcess)) << "one object alone is not held to half";
  EXPECT_EQ(700u, one.Owed());
  EXPECT_TRUE(b1.TryAccept(100, 10000, kProcess));
  a1.Done(450);
  EXPECT_FALSE(a1.TryAccept(250, 10000, kProcess)) << "the object took more than stays free";
  EXPECT_TRUE(b1.TryAccept(200, 10000, kProcess)) << "the other object found no room";
  a2.Done(250);
  b1.Done(300);
  EXPECT_EQ(base, CSendAccount::ProcessOwed());
}

// Many application threads sending at once never push the account past its bound.
TEST(KNetSendAccount, ThreadsRacingForTheLastRoomNeverPassTheBound) {
  CSendAccount acc;
  const uint64_t kBound = 1000;
  std::atomic<uint64_t> most{0};
  std::vector<std::thread> t;
  for (int i = 0; i < 4; ++i)
    t.emplace_back([&] {
      for (int n = 0; n < 20000; ++n) {
        if (!acc.TryAccept(30, kBound)) continue;
        uint64_t now = acc.Owed(), m = most.load();
        while (now > m && !most.compare_exchange_weak(m, now)) {
        }
        acc.Done(30);
      }
    });
  for (std::thread& x : t) x.join();
  EXPECT_LE(most.load(), kBound);
  EXPECT_EQ(0u, acc.Owed());
}

}  // namespace
