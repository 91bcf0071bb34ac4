// Connection numbers: plain handles stay below 32,767 and skip numbers still in use.

#include <gtest/gtest.h>

#include <set>

#include "NetWork/ConnIndex.h"

namespace {

TEST(ConnIndexTest, NumbersWrapBelowTheLimitAndSkipThoseInUse) {
  // This executable is the counter's only user: it starts at 0.
  std::set<int> taken;
  for (int i = 0; i < CNetWork_ConnIndex::kLimit; ++i) {
    int n = CNetWork_ConnIndex::GetNextConnIndex();
    ASSERT_EQ(n, i);  // ascending, never reused before the wrap
    taken.insert(n);
  }
  EXPECT_EQ(CNetWork_ConnIndex::GetNextConnIndex(), -1);  // every number in use

  CNetWork_ConnIndex::PutConnIndex(5);
  EXPECT_EQ(CNetWork_ConnIndex::GetNextConnIndex(), 5);
  CNetWork_ConnIndex::PutConnIndex(3);
  CNetWork_ConnIndex::PutConnIndex(9);
  EXPECT_EQ(CNetWork_ConnIndex::GetNextConnIndex(), 9);  // on from the last one given
  EXPECT_EQ(CNetWork_ConnIndex::GetNextConnIndex(), 3);  // then past the limit to the start
  EXPECT_EQ(CNetWork_ConnIndex::GetNextConnIndex(), -1);

  for (int n : taken) CNetWork_ConnIndex::PutConnIndex(n);
  EXPECT_EQ(CNetWork_ConnIndex::GetNextConnIndex(), 4);
}

}  // namespace
