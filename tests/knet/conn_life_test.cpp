// The lifetime of a connection record: who frees it, and when a descriptor closed under a
// writer is given back.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "network/knet_linux/KNetConnLife.h"

using zuknet::CConnLife;

namespace {

TEST(KNetConnLife, TheOwnerFreesAnUnpinnedRecordAndTheLastUnpinAPinnedOne) {
  struct Case {
    const char* name;
    int pins;           // pins taken before the owner lets go
    bool closeFirst;    // the connection is closed (descriptor 7) before the owner lets go
    bool closesAtOnce;  // CloseOrPark answers: close now
  } cases[] = {
      {"unpinned", 0, false, false},
      {"unpinned, closed", 0, true, true},
      {"one pin", 1, false, false},
      {"three pins, closed", 3, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CConnLife life;
    for (int i = 0; i < c.pins; ++i) life.Pin();
    if (c.closeFirst) EXPECT_EQ(c.closesAtOnce, life.CloseOrPark(7));
    CConnLife::Outcome o = life.Disown();
    EXPECT_EQ(c.pins == 0, o.freeRecord);
    EXPECT_EQ(-1, o.fdToClose) << "a descriptor closed at once is never handed back";
    EXPECT_FALSE(life.Disown().freeRecord) << "letting go twice frees twice";
    int fds = 0, frees = 0;
    for (int i = 0; i < c.pins; ++i) {
      CConnLife::Outcome u = life.Unpin();
      frees += u.freeRecord;
      if (u.fdToClose >= 0) {
        ++fds;
        EXPECT_EQ(7, u.fdToClose);
        EXPECT_EQ(c.pins - 1, i) << "the descriptor went before its last writer";
      }
    }
    if (c.pins > 0) {
      EXPECT_EQ(1, frees);
      EXPECT_EQ(c.closeFirst ? 1 : 0, fds);
    }
  }
}

TEST(KNetConnLife, AParkedDescriptorGoesWithTheLastPinWhileTheRecordIsStillOwned) {
  CConnLife life;
  life.Pin();
  life.Pin();
  EXPECT_FALSE(life.CloseOrPark(9));
  CConnLife::Outcome o = life.Unpin();
  EXPECT_EQ(-1, o.fdToClose);
  o = life.Unpin();
  EXPECT_EQ(9, o.fdToClose);
  EXPECT_FALSE(o.freeRecord);
  EXPECT_FALSE(life.Unpin().freeRecord) << "an unpin without a pin";
  o = life.Disown();
  EXPECT_TRUE(o.freeRecord);
  EXPECT_EQ(-1, o.fdToClose) << "the descriptor was handed back twice";
}

// A received message waiting for delivery keeps the record, never the descriptor: a closed
// connection's descriptor goes at once, or with its last writer, and the record with the last
// pin of either kind once the owner has let go.
TEST(KNetConnLife, MessagePinsKeepTheRecordButNotTheDescriptor) {
  struct Case {
    const char* name;
    int writers;
    int messages;
  } cases[] = {
      {"messages only", 0, 3},
      {"a writer and messages", 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CConnLife life;
    for (int i = 0; i < c.writers; ++i) life.Pin();
    for (int i = 0; i < c.messages; ++i) life.PinRecord();
    EXPECT_EQ(c.writers == 0, life.CloseOrPark(5)) << "closed at once unless a writer uses it";
    int fds = 0, frees = 0;
    auto count = [&](const CConnLife::Outcome& o) {
      fds += o.fdToClose == 5;
      frees += o.freeRecord;
    };
    count(life.Disown());
    for (int i = 0; i < c.writers; ++i) count(life.Unpin());
    EXPECT_EQ(c.writers, fds) << "a parked descriptor goes with the last writer";
    EXPECT_EQ(0, frees) << "freed while a message still needs the record";
    for (int i = 0; i < c.messages; ++i) count(life.UnpinRecord());
    EXPECT_EQ(1, frees);
    EXPECT_EQ(c.writers, fds);
  }
}

// The last unpin on one thread and the owner letting go on another: exactly one of them frees
// the record, whatever the interleaving, and the record is freed only after both are done
// with it (the sanitizers see a late touch).
TEST(KNetConnLife, ExactlyOneSideFreesWhenTheLastUnpinAndTheReleaseRace) {
  const int kRounds = 200;
  int doubleFrees = 0, leaks = 0;
  for (int r = 0; r < kRounds; ++r) {
    CConnLife* life = new CConnLife;
    const int pins = 1 + r % 3;
    for (int i = 0; i < pins; ++i) life->Pin();
    life->CloseOrPark(100 + r);
    std::atomic<int> frees{0}, fds{0};
    std::atomic<bool> go{false};
    auto settle = [&](const CConnLife::Outcome& o) {
      if (o.fdToClose >= 0) fds.fetch_add(1);
      if (o.freeRecord) {
        frees.fetch_add(1);
        delete life;
      }
    };
    std::thread unpinner([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < pins; ++i) settle(life->Unpin());
    });
    go.store(true);
    settle(life->Disown());
    unpinner.join();
    doubleFrees += frees.load() > 1;
    leaks += frees.load() == 0;
    ASSERT_EQ(1, fds.load());
  }
  EXPECT_EQ(0, doubleFrees);
  EXPECT_EQ(0, leaks);
}

}  // namespace
