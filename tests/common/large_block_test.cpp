// Large message blocks: which freed blocks are kept for the next large message or frame, how
// many, and that they go back to the system when the traffic stops.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "ZuLargeBlock.h"
#include "ZuWaitSupport.h"

namespace {

namespace zi = zu::internal;

const size_t kMiB = static_cast<size_t>(1) << 20;

size_t KeptBlocks(size_t* bytes = nullptr) {
  zi::LargeBlockKept& kept = zi::TheLargeBlockKept();
  std::lock_guard<std::mutex> g(kept.lock);
  if (bytes != nullptr) *bytes = kept.bytes;
  return kept.bases.size();
}

// Whether the page of the block's head is still mapped.
bool Mapped(char* p) {
  char* base = p - zi::kLargeBlockHead;
  return msync(base, 4096, MS_ASYNC) == 0 || errno != ENOMEM;
}

// Whether this system tells an unmapped page by msync (user-mode emulators do not): where it
// does not, what is kept is checked by the accounting alone.
bool TellsUnmapped() {
  static const bool tells = [] {
    const long page = sysconf(_SC_PAGESIZE);
    void* p = mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    munmap(p, static_cast<size_t>(page));
    return msync(p, static_cast<size_t>(page), MS_ASYNC) != 0 && errno == ENOMEM;
  }();
  return tells;
}

class LargeBlockTest : public ::testing::Test {
 protected:
  void SetUp() override { zi::LargeBlockDropIdle(true); }
  void TearDown() override { zi::LargeBlockDropIdle(true); }
};

TEST_F(LargeBlockTest, MessageBlocksAreKeptForTheNextMessageAndGoBackAfterAQuietSecond) {
  char* a = zi::LargeBlockAllocReused(kMiB);
  ASSERT_NE(a, nullptr);
  memset(a, 'a', kMiB);
  zi::LargeBlockFree(a);
  EXPECT_EQ(KeptBlocks(), 1u);
  EXPECT_TRUE(Mapped(a));

  // The next message of about that size takes the same block, pages already in.
  char* b = zi::LargeBlockAllocReused(kMiB + 1000);
  EXPECT_EQ(b, a);
  EXPECT_EQ(KeptBlocks(), 0u);
  zi::LargeBlockFree(b);

  // Blocks of other uses (object values, transport buffers) are not kept outside transfers:
  // their library has nobody to give them back.
  char* plain = zi::LargeBlockAlloc(2 * kMiB);
  ASSERT_NE(plain, nullptr);
  zi::LargeBlockFree(plain);
  EXPECT_EQ(KeptBlocks(), 1u);

  // Still wanted right after the last message; gone a second after it.
  zi::LargeBlockDropIdle();
  EXPECT_EQ(KeptBlocks(), 1u);
  EXPECT_TRUE(zu::test::WaitFor(
      [] {
        zi::LargeBlockDropIdle();
        return KeptBlocks() == 0;
      },
      5000));
  if (TellsUnmapped()) EXPECT_FALSE(Mapped(a));
}

TEST_F(LargeBlockTest, OutsideTransfersAFewBlocksAreKeptAndATransferKeepsMoreUntilItEnds) {
  struct Case {
    bool transfer;
    size_t most;
    size_t mostBytes;
  };
  for (const Case& c : {Case{false, zi::kLargeBlockIdleKept, zi::kLargeBlockIdleKeptBytes},
                        Case{true, zi::kLargeBlockKept, zi::kLargeBlockKeptBytes}}) {
    SCOPED_TRACE(c.transfer ? "in a transfer" : "outside transfers");
    std::vector<char*> blocks;
    {
      std::unique_ptr<zi::LargeBlockReuse> transfer;
      if (c.transfer) transfer.reset(new zi::LargeBlockReuse());
      for (int i = 0; i < 12; ++i) blocks.push_back(zi::LargeBlockAllocReused(3 * kMiB / 2));
      for (char* p : blocks) zi::LargeBlockFree(p);
      size_t bytes = 0;
      EXPECT_EQ(KeptBlocks(&bytes), std::min(c.most, c.mostBytes / (3 * kMiB / 2 + 65536)));
      EXPECT_LE(bytes, c.mostBytes);
      size_t mapped = 0;
      for (char* p : blocks) mapped += Mapped(p) ? 1 : 0;
      if (TellsUnmapped()) EXPECT_EQ(mapped, KeptBlocks());
    }
    if (c.transfer) {  // the end of the last transfer gives everything back
      EXPECT_EQ(KeptBlocks(), 0u);
      if (TellsUnmapped()) {
        for (char* p : blocks) EXPECT_FALSE(Mapped(p));
      }
    }
    zi::LargeBlockDropIdle(true);
    EXPECT_EQ(KeptBlocks(), 0u);
  }
}

}  // namespace
