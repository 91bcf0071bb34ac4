// The buffer recycler CSMemPool and the global memory facade.
#include <string.h>

#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "os/ZuMemPool.h"

TEST(SMyMemTest, StartsEmpty) {
  SMyMem m;
  EXPECT_EQ(m.pBuf, nullptr);
  EXPECT_EQ(m.nSize, 0);
}

TEST(CSMemPoolTest, PopReusesTheFirstFittingBufferOfTheSizeClass) {
  CSMemPool pool;
  int real = 0;
  char* small = new char[1999];
  char* tooSmall = new char[1000];
  pool.PushMem(tooSmall, 1000);
  pool.PushMem(small, 1999);
  EXPECT_EQ(pool.GetMemPoolSize(), 2999);

  EXPECT_EQ(pool.PopMem(1500, real), small);  // the first one that fits
  EXPECT_EQ(real, 1999);
  EXPECT_EQ(pool.GetMemPoolSize(), 1000);

  // 2,000 bytes look only in the big list, so the small buffer is not found again.
  pool.PushMem(small, 1999);
  char* big = pool.PopMem(2000, real);
  EXPECT_NE(big, small);
  EXPECT_EQ(real, 2000);
  pool.PushMem(big, 2000);

  char* huge = new char[102400];
  pool.PushMem(huge, 102400);
  char* q = pool.PopMem(102399, real);  // the big list holds nothing that large
  EXPECT_NE(q, huge);
  EXPECT_EQ(real, 102399);
  delete[] q;
  EXPECT_EQ(pool.PopMem(102400, real), huge);
  EXPECT_EQ(real, 102400);
  delete[] huge;

  EXPECT_EQ(pool.PopMem(0, real), nullptr);
  EXPECT_EQ(pool.PopMem(-5, real), nullptr);
  pool.PushMem(nullptr, 100);  // ignored
  EXPECT_EQ(pool.GetMemPoolSize(), 1000 + 1999 + 2000);
}

TEST(CSMemPoolTest, HoldingMoreThan50MBReleasesEverything) {
  CSMemPool pool;
  const int chunk = 10 * 1024 * 1024;
  for (int i = 0; i < 5; ++i) pool.PushMem(new char[chunk], chunk);
  EXPECT_EQ(pool.GetMemPoolSize(), 5 * chunk);  // 52,428,800: not above the limit
  pool.PushMem(new char[1], 1);
  EXPECT_EQ(pool.GetMemPoolSize(), 0);

  pool.PushMem(new char[10], 10);
  pool.PushMem(new char[5000], 5000);
  pool.UnInit();
  EXPECT_EQ(pool.GetMemPoolSize(), 0);
  int real = 0;
  char* p = pool.PopMem(10, real);  // nothing kept: a new buffer
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(real, 10);
  delete[] p;
}

TEST(MemFacadeTest, ZeroFilledWithASizeCap) {
  EXPECT_EQ(zuMemInit(1, 2, 3), 0);
  EXPECT_EQ(zuMemMalloc(ZU_MEM_MAX_ALLOC + 1, "u", "i"), nullptr);
  unsigned char* p = static_cast<unsigned char*>(zuMemMalloc(16, nullptr, nullptr));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0) << i;
  zuMemFree(p);
  zuMemFree(nullptr);
  zuMemSetTatolSize(1);
  zuMemSetFreeSize(1);
  zuMemSetGrowSize(0);
  zuMemBeginPrintInfo(1);
  zuMemEndPrintInfo();
  zuMemBeginTestOverStep(1);
  zuMemEndTestOverStep();
  zuMemUnInit();
}
