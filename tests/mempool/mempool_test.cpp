// The guarded memory pool zuMp*.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ZuTestSupport.h"
#include "mempool/ZuMemPoolImpl.h"
#include "os/ZuMemPool.h"
#include "os/ZuOs.h"

using zu::test::Gbk;
using zu::test::MonotonicMs;

namespace {

const unsigned kH = ZU_MP_HEADER_SIZE;

unsigned RoundUp(unsigned n, unsigned g) { return (n + g - 1) / g * g; }
// Block size of a request, and the largest kept block that may serve it.
unsigned Size(unsigned n, unsigned g) { return RoundUp(n + kH + 4, g); }
unsigned Limit(unsigned n, unsigned g) {
  return RoundUp(static_cast<unsigned>((n + 4) * 1.5 + kH), g);
}
// A request whose block size is exactly `size` (a multiple of the grow size).
unsigned RequestFor(unsigned size) { return size - kH - 4; }

MEMORY_POOL* P(HMEMPOOL h) { return static_cast<MEMORY_POOL*>(h); }
void* UserPtrOf(MEMORY_BLOCK* b) { return reinterpret_cast<char*>(b) + kH; }
MEMORY_BLOCK* Header(void* p) {
  return reinterpret_cast<MEMORY_BLOCK*>(static_cast<char*>(p) - kH);
}

// Collects what the pool hands to the text sink.
struct Sink {
  static std::mutex m;
  static std::vector<std::pair<std::string, std::string>> got;
  static void Out(const char* section, const char* text) {
    std::lock_guard<std::mutex> lock(m);
    got.emplace_back(section, text);
  }
  static std::vector<std::pair<std::string, std::string>> Take() {
    std::lock_guard<std::mutex> lock(m);
    std::vector<std::pair<std::string, std::string>> out;
    out.swap(got);
    return out;
  }
  static std::vector<std::string> Section(const std::string& section) {
    std::lock_guard<std::mutex> lock(m);
    std::vector<std::string> out;
    for (auto& e : got)
      if (e.first == section) out.push_back(e.second);
    return out;
  }
};
std::mutex Sink::m;
std::vector<std::pair<std::string, std::string>> Sink::got;

class MemPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zuRegTextOut(&Sink::Out);
    Sink::Take();
  }
  void TearDown() override { zuRegTextOut(nullptr); }

  // Waits until the sink holds at least n texts of a section.
  bool WaitFor(const std::string& section, size_t n, int ms) {
    int64_t end = MonotonicMs() + ms;
    while (MonotonicMs() < end) {
      if (Sink::Section(section).size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

struct Counters {
  unsigned used, kept, calls, real, freeCalls, realFree;
  explicit Counters(HMEMPOOL h)
      : used(P(h)->nNowUsedSize),
        kept(P(h)->nPoolNowSize),
        calls(P(h)->nCallMallocCount),
        real(P(h)->nRealMallocCount),
        freeCalls(P(h)->nCallFreeCount),
        realFree(P(h)->nRealFreeCount) {}
  bool operator==(const Counters& o) const {
    return used == o.used && kept == o.kept && calls == o.calls && real == o.real &&
           freeCalls == o.freeCalls && realFree == o.realFree;
  }
};

}  // namespace

TEST_F(MemPoolTest, BlockSizesAndReuseWithinOneAndAHalfTimesTheRequest) {
  const unsigned g = 64;
  HMEMPOOL h = zuMpCreate(1 << 20, 1 << 20, g);
  ASSERT_NE(h, nullptr);
  char* p = static_cast<char*>(zuMpMalloc(h, 100, "u", "i"));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  EXPECT_EQ(P(h)->nNowUsedSize, Size(100, g));
  EXPECT_EQ(Header(p)->nMemSize, Size(100, g));
  EXPECT_EQ(Header(p)->nUserNeedSize, 100u);
  EXPECT_EQ(Header(p)->uiFlag, ZU_MP_INUSE_MARK);
  zuMpFree(h, p);
  EXPECT_EQ(P(h)->nNowUsedSize, 0u);
  EXPECT_EQ(P(h)->nPoolNowSize, Size(100, g));
  EXPECT_EQ(zuMpMalloc(h, 100, nullptr, nullptr), p);  // the kept block again
  EXPECT_EQ(P(h)->nRealMallocCount, 1u);
  zuMpFree(h, p);
  zuMpDestroy(h);

  // A kept block exactly at the limit serves the request; one granule more does not.
  h = zuMpCreate(1 << 20, 1 << 20, g);
  void* atLimit = zuMpMalloc(h, RequestFor(Limit(100, g)), nullptr, nullptr);
  void* above = zuMpMalloc(h, RequestFor(Limit(100, g) + g), nullptr, nullptr);
  zuMpFree(h, above);
  void* q = zuMpMalloc(h, 100, nullptr, nullptr);
  EXPECT_NE(q, above);
  zuMpFree(h, atLimit);
  void* r = zuMpMalloc(h, 100, nullptr, nullptr);
  EXPECT_EQ(r, atLimit);
  zuMpFree(h, q);
  zuMpFree(h, r);
  zuMpDestroy(h);
}

TEST_F(MemPoolTest, RefusedRequests) {
  HMEMPOOL h = zuMpCreate(1000, 1000, 64);
  EXPECT_EQ(zuMpMalloc(h, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(zuMpMalloc(h, 800, nullptr, nullptr), nullptr);  // 800 + header > 1,000
  EXPECT_EQ(zuMpMalloc(h, 0xFFFFFFF0u, nullptr, nullptr), nullptr);
  EXPECT_EQ(zuMpMalloc(nullptr, 10, nullptr, nullptr), nullptr);
  EXPECT_EQ(P(h)->nNowUsedSize, 0u);
  zuMpDestroy(h);

  // Near 4 GiB the block size must not wrap into a small block.
  h = zuMpCreate(UINT_MAX, UINT_MAX, 64);
  EXPECT_EQ(zuMpMalloc(h, UINT_MAX - 100, nullptr, nullptr), nullptr);
  EXPECT_EQ(zuMpMalloc(h, UINT_MAX, nullptr, nullptr), nullptr);
  EXPECT_EQ(P(h)->nNowUsedSize, 0u);
  EXPECT_EQ(P(h)->nRealMallocCount, 0u);
  zuMpDestroy(h);

  EXPECT_EQ(zuMpCreate(1000, 1000, 0), nullptr);  // a grow size of 0 is refused
}

TEST_F(MemPoolTest, BrokenGuardsAreReportedOnReturn) {
  HMEMPOOL h = zuMpCreate(1 << 20, 1 << 20, 32);
  char* rear = static_cast<char*>(zuMpMalloc(h, 50, "cam", "ch1"));
  char* front = static_cast<char*>(zuMpMalloc(h, 50, "cam", "ch2"));
  char* both = static_cast<char*>(zuMpMalloc(h, 7, "cam", "ch3"));
  int idRear = static_cast<int>(Header(rear)->nPoolMallocCnt);
  int idFront = static_cast<int>(Header(front)->nPoolMallocCnt);
  int idBoth = static_cast<int>(Header(both)->nPoolMallocCnt);
  EXPECT_EQ(idFront, idRear + 1);  // request ids count named allocations
  rear[50] = 0;                    // one byte past the request
  front[-1] = 0;
  both[-2] = 1;
  both[7 + 3] = 1;
  zuMpFree(h, rear);
  zuMpFree(h, front);
  zuMpFree(h, both);
  const std::string pre = Gbk(u8"回收时检测:内存池使用者 cam(");
  const std::string sec = Gbk(u8"内存越界");
  auto got = Sink::Take();
  ASSERT_EQ(got.size(), 4u);
  for (auto& e : got) EXPECT_EQ(e.first, sec);
  EXPECT_EQ(got[0].second, pre + "ch1" + Gbk(u8"):向后越界,块申请ID：") + std::to_string(idRear));
  EXPECT_EQ(got[1].second, pre + "ch2" + Gbk(u8"):向前越界,块申请ID：") + std::to_string(idFront));
  EXPECT_EQ(got[2].second, pre + "ch3" + Gbk(u8"):向前越界,块申请ID：") + std::to_string(idBoth));
  EXPECT_EQ(got[3].second, pre + "ch3" + Gbk(u8"):向后越界,块申请ID：") + std::to_string(idBoth));
  // Taken back all the same.
  EXPECT_EQ(P(h)->nNowUsedSize, 0u);
  EXPECT_EQ(P(h)->nCallFreeCount, 3u);
  zuMpDestroy(h);
}

TEST_F(MemPoolTest, ForeignPointerIsReportedAndChangesNothing) {
  HMEMPOOL h = zuMpCreate(1 << 20, 1 << 20, 64);
  void* mine = zuMpMalloc(h, 10, nullptr, nullptr);
  // A small heap block: reading a header in front of it would be out of bounds.
  void* foreign = malloc(16);
  Counters before(h);
  int64_t start = MonotonicMs();
  zuMpFree(h, foreign);
  EXPECT_GE(MonotonicMs() - start, 4900);
  EXPECT_TRUE(Counters(h) == before);
  auto got = Sink::Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, Gbk(u8"非内存池申请内存"));
  EXPECT_EQ(got[0].second, Gbk(u8"非内存池申请内存，调用内存池释放内存接口错误!,重启系统"));
  free(foreign);
  // A pointer whose header would sit at address 0.
  zuMpFree(h, reinterpret_cast<void*>(static_cast<uintptr_t>(kH)));
  EXPECT_TRUE(Counters(h) == before);
  EXPECT_EQ(Sink::Section(Gbk(u8"非内存池申请内存")).size(), 1u);
  zuMpFree(h, mine);
  zuMpFree(h, nullptr);
  zuMpFree(nullptr, mine);
  zuMpDestroy(h);
}

TEST_F(MemPoolTest, ReturningAKeptBlockAgainWarnsAndChangesNothing) {
  HMEMPOOL h = zuMpCreate(1 << 20, 1 << 20, 64);
  void* p = zuMpMalloc(h, 10, "cam", "ch1");
  zuMpFree(h, p);
  Counters before(h);
  zuMpFree(h, p);
  EXPECT_TRUE(Counters(h) == before);
  auto got = Sink::Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, Gbk(u8"警告"));
  EXPECT_EQ(got[0].second, Gbk(u8"释放了相同的内存!aUserName:cam,aUserInfo:ch1"));
  zuMpDestroy(h);
}

TEST_F(MemPoolTest, ATrimmedBlockIsNoLongerThePools) {
  HMEMPOOL h = zuMpCreate(1 << 20, 0, 64);  // nothing may be kept
  void* p = zuMpMalloc(h, 10, nullptr, nullptr);
  zuMpFree(h, p);
  EXPECT_EQ(P(h)->nPoolNowSize, 0u);
  EXPECT_EQ(P(h)->nRealFreeCount, 1u);
  Counters before(h);
  zuMpFree(h, p);  // its memory is gone: nothing may be read from it
  EXPECT_TRUE(Counters(h) == before);
  EXPECT_EQ(Sink::Section(Gbk(u8"非内存池申请内存")).size(), 1u);
  zuMpDestroy(h);
}

TEST_F(MemPoolTest, SettersAndAChangedGrowSize) {
  HMEMPOOL h = zuMpCreate(1 << 20, 1 << 20, 64);
  void* p = zuMpMalloc(h, 100, nullptr, nullptr);
  zuMpsetGrowSize(h, 100);  // 384 is no multiple of 100: the block is still the pool's
  zuMpFree(h, p);
  EXPECT_TRUE(Sink::Take().empty());
  EXPECT_EQ(P(h)->nNowUsedSize, 0u);
  EXPECT_EQ(P(h)->nPoolNowSize, Size(100, 64));
  zuMpsetGrowSize(h, 0);
  EXPECT_EQ(P(h)->nGrowSize, 100u);
  zuMpsetTatolSize(h, 5000);
  zuMpsetPoolMaxSize(h, 4000);
  EXPECT_EQ(P(h)->nTatolSize, 5000u);
  EXPECT_EQ(P(h)->nPoolMaxSize, 4000u);
  zuMpsetTatolSize(nullptr, 1);
  zuMpsetPoolMaxSize(nullptr, 1);
  zuMpsetGrowSize(nullptr, 1);
  zuMpBeginTextOutMpStatus(nullptr, 1);
  zuMpEndTextOutMpStatus(nullptr);
  zuMpBeginTextOutMemOverStep(nullptr, 1);
  zuMpEndTextOutMemOverStep(nullptr);
  zuMpDestroy(nullptr);
  zuMpDestroy(h);
}

TEST_F(MemPoolTest, BytesAreCountedPerUserName) {
  const unsigned g = 32;
  HMEMPOOL h = zuMpCreate(1 << 24, 0, g);
  const unsigned s = Size(10, g);
  std::vector<void*> blocks;
  zu::test::StreamCapture out;
  out.Start();
  for (int i = 0; i < 70; ++i) {
    std::string name = "user" + std::to_string(i);
    blocks.push_back(zuMpMalloc(h, 10, name.c_str(), "x"));
  }
  blocks.push_back(zuMpMalloc(h, 10, nullptr, "x"));
  blocks.push_back(zuMpMalloc(h, 10, "", "x"));
  EXPECT_EQ(out.Stop(), "fnAddMbInfo_Error\n");
  EXPECT_EQ(P(h)->nMbInfoNum, 63);
  for (int i = 0; i < 63; ++i) {
    EXPECT_EQ(std::string(P(h)->structMbInfo[i].key), "user" + std::to_string(i));
    EXPECT_EQ(P(h)->structMbInfo[i].value, s) << i;
  }
  // Names 64 to 70 and the two unnamed blocks.
  EXPECT_EQ(P(h)->structMbInfo[ZU_MP_OTHER_INDEX].value, 9 * s);
  for (void* p : blocks) zuMpFree(h, p);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(P(h)->structMbInfo[i].value, 0u) << i;
  zuMpDestroy(h);

  // A kept block reused without a name counts, and is returned, as "other".
  h = zuMpCreate(1 << 20, 1 << 20, g);
  void* p = zuMpMalloc(h, 10, "cam", "ch1");
  zuMpFree(h, p);
  void* again = zuMpMalloc(h, 10, nullptr, nullptr);
  ASSERT_EQ(again, p);
  EXPECT_EQ(P(h)->structMbInfo[0].value, 0u);
  EXPECT_EQ(P(h)->structMbInfo[ZU_MP_OTHER_INDEX].value, s);
  zuMpFree(h, again);
  EXPECT_EQ(P(h)->structMbInfo[0].value, 0u);
  EXPECT_EQ(P(h)->structMbInfo[ZU_MP_OTHER_INDEX].value, 0u);
  zuMpDestroy(h);
}

namespace {
// Checks every invariant of a pool against the blocks the test holds.
void CheckPool(HMEMPOOL h, const std::map<char*, unsigned>& live, unsigned freeCalls,
               unsigned g) {
  MEMORY_POOL* pool = P(h);
  uint64_t used = 0;
  for (auto& e : live) {
    MEMORY_BLOCK* b = Header(e.first);
    ASSERT_EQ(b->nMemSize % g, 0u);
    ASSERT_GE(b->nMemSize, Size(e.second, g));
    ASSERT_LE(b->nMemSize, std::max(Size(e.second, g), Limit(e.second, g)));
    used += b->nMemSize;
  }
  ASSERT_EQ(pool->nNowUsedSize, used);
  ASSERT_LE(pool->nNowUsedSize, pool->nTatolSize);
  ASSERT_LE(static_cast<uint64_t>(pool->nNowUsedSize) + pool->nPoolNowSize, pool->nTatolSize);
  ASSERT_LE(pool->nPoolNowSize, pool->nPoolMaxSize);

  uint64_t kept = 0;
  unsigned keptCount = 0;
  unsigned prevSize = 0;
  MEMORY_BLOCK* prev = nullptr;
  for (MEMORY_BLOCK* b = pool->pBlock; b; b = b->pNext) {
    ASSERT_EQ(b->pPre, prev);
    ASSERT_GE(b->nMemSize, prevSize);  // sorted ascending
    prevSize = b->nMemSize;
    kept += b->nMemSize;
    ++keptCount;
    prev = b;
  }
  ASSERT_EQ(pool->nPoolNowSize, kept);

  unsigned inUse = 0;
  for (MEMORY_BLOCK* b = pool->pUsedMemHead; b; b = b->pNext) ++inUse;
  ASSERT_EQ(inUse, live.size());

  uint64_t byName = pool->structMbInfo[ZU_MP_OTHER_INDEX].value;
  for (int i = 0; i < pool->nMbInfoNum; ++i) byName += pool->structMbInfo[i].value;
  ASSERT_EQ(byName, used);
  ASSERT_EQ(pool->nRealMallocCount - pool->nRealFreeCount, live.size() + keptCount);
  ASSERT_EQ(pool->nCallFreeCount, freeCalls);
}
}  // namespace

TEST_F(MemPoolTest, RandomSequencesKeepTheInvariants) {
  const unsigned g = 32;
  std::mt19937 rng(20240506);
  const char* names[] = {nullptr, "", "enc", "net", "rec"};
  for (int round = 0; round < 3; ++round) {
    unsigned total = round == 0 ? (2u << 20) : (round == 1 ? (256u << 10) : (64u << 20));
    unsigned keep = round == 0 ? (256u << 10) : (round == 1 ? (1u << 20) : 0u);
    HMEMPOOL h = zuMpCreate(total, keep, g);
    std::map<char*, unsigned> live;
    std::vector<char*> order;
    unsigned frees = 0;
    for (int op = 0; op < 6000; ++op) {
      bool alloc = live.empty() || rng() % 100 < 55;
      if (alloc) {
        unsigned n = rng() % 4 == 0 ? 1 + rng() % 60000 : 1 + rng() % 2000;
        char* p = static_cast<char*>(zuMpMalloc(h, n, names[rng() % 5], "info"));
        if (p) {
          ASSERT_TRUE(live.emplace(p, n).second) << "handed out twice";
          memset(p, static_cast<int>(reinterpret_cast<uintptr_t>(p) >> 4) & 0xFF, n);
          order.push_back(p);
        }
      } else {
        size_t i = rng() % order.size();
        char* p = order[i];
        order[i] = order.back();
        order.pop_back();
        unsigned n = live[p];
        const char fill = static_cast<char>(reinterpret_cast<uintptr_t>(p) >> 4);
        for (unsigned k = 0; k < n; k += 97) ASSERT_EQ(p[k], fill) << "overlapping blocks";
        live.erase(p);
        zuMpFree(h, p);
        ++frees;
      }
      CheckPool(h, live, frees, g);
      if (HasFatalFailure()) return;
    }
    for (char* p : order) zuMpFree(h, p);
    live.clear();
    CheckPool(h, live, frees + static_cast<unsigned>(order.size()), g);
    zuMpDestroy(h);
  }
  EXPECT_TRUE(Sink::Take().empty());  // no guard ever broken, nothing foreign
}

TEST_F(MemPoolTest, TrimmingFreesTheOldestKeptBlocksFirst) {
  const unsigned g = 64;
  const unsigned s = Size(10, g);
  HMEMPOOL h = zuMpCreate(1 << 20, 3 * s, g);  // keeps three blocks of this size
  std::vector<void*> p;
  for (int i = 0; i < 4; ++i) p.push_back(zuMpMalloc(h, 10, nullptr, nullptr));
  void* big = zuMpMalloc(h, RequestFor(s * 2), nullptr, nullptr);
  zuMpFree(h, p[2]);
  zuMpFree(h, p[0]);
  zuMpFree(h, p[3]);
  zuMpFree(h, p[1]);  // a fourth: the oldest (p[2]) goes
  EXPECT_EQ(P(h)->nPoolNowSize, 3 * s);
  EXPECT_EQ(P(h)->nRealFreeCount, 1u);
  // Of equal size the newest sits first when its size is the smallest: p[1], p[3], p[0].
  EXPECT_EQ(UserPtrOf(P(h)->pBlock), p[1]);
  zuMpFree(h, big);  // the oldest (p[0], then p[3]) go until the cap holds
  EXPECT_EQ(P(h)->nPoolNowSize, 3 * s);
  EXPECT_EQ(P(h)->nRealFreeCount, 3u);
  EXPECT_EQ(UserPtrOf(P(h)->pBlock), p[1]);
  EXPECT_EQ(UserPtrOf(P(h)->pBlock->pNext), big);
  EXPECT_EQ(P(h)->pBlock->pNext->pNext, nullptr);
  zuMpDestroy(h);
}

TEST_F(MemPoolTest, MonitorReportsStatusAndBlocksWithBrokenGuards) {
  const unsigned g = 64;
  HMEMPOOL h = zuMpCreate(100000, 50000, g);
  void* named = zuMpMalloc(h, 100, "cam", "ch1");
  void* other = zuMpMalloc(h, 100, nullptr, nullptr);
  zuMpBeginTextOutMpStatus(h, 1);
  ASSERT_TRUE(WaitFor("MemoryPool", 3, 4000));
  zuMpEndTextOutMpStatus(h);
  auto lines = Sink::Section("MemoryPool");
  const std::string sz = std::to_string(Size(100, g));
  EXPECT_EQ(lines[0], "nTatolSize:100000  nPoolMaxSize:50000  nGrowSize:64  nPoolNowSize:0  "
                      "nNowUsedSize:" + std::to_string(2 * Size(100, g)) +
                      " nCallMallocCount:2 nRealMallocCount:2 nCallFreeCount:0 nRealFreeCount:0 \n");
  EXPECT_EQ(lines[1], "cam:" + sz + "\n");
  EXPECT_EQ(lines[2], Gbk(u8"其他:") + sz + "\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Sink::Take();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(Sink::Take().empty()) << "report still running after its end";

  // Twenty blocks overrun at the rear and one at the front: at most 16 findings a round,
  // newest block first.
  std::vector<char*> bad;
  for (int i = 0; i < 20; ++i) {
    char* p = static_cast<char*>(zuMpMalloc(h, 8, ("u" + std::to_string(i)).c_str(), "i"));
    p[8] = 0;
    bad.push_back(p);
  }
  zuMpBeginTextOutMemOverStep(h, 1);
  const std::string sec = Gbk(u8"内存越界");
  ASSERT_TRUE(WaitFor(sec, 16, 4000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  zuMpEndTextOutMemOverStep(h);
  auto found = Sink::Section(sec);
  ASSERT_GE(found.size(), 16u);
  EXPECT_EQ(found.size() % 16, 0u);
  EXPECT_EQ(found[0], Gbk(u8"使用中检测:内存池使用者 u19(i):向后越界,块申请ID:") +
                          std::to_string(Header(bad[19])->nPoolMallocCnt));
  EXPECT_EQ(found[15], Gbk(u8"使用中检测:内存池使用者 u4(i):向后越界,块申请ID:") +
                           std::to_string(Header(bad[4])->nPoolMallocCnt));
  for (char* p : bad) zuMpFree(h, p);
  zuMpFree(h, named);
  zuMpFree(h, other);
  zuMpDestroy(h);
}

TEST_F(MemPoolTest, DestroyStopsTheMonitorPromptlyAndLeavesBlocksInUse) {
  HMEMPOOL h = zuMpCreate(1 << 20, 1 << 20, 64);
  char* inUse = static_cast<char*>(zuMpMalloc(h, 100, nullptr, nullptr));
  zuMpFree(h, zuMpMalloc(h, 5000, nullptr, nullptr));  // one kept block
  zuMpBeginTextOutMpStatus(h, 0);
  zuMpBeginTextOutMemOverStep(h, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int64_t start = MonotonicMs();
  zuMpDestroy(h);
  EXPECT_LT(MonotonicMs() - start, 1500);
  memset(inUse, 1, 100);  // still the caller's
  free(Header(inUse));
}

TEST_F(MemPoolTest, AgeKeysFollowTheSequenceNumbersAcrossWraps) {
  // A block kept through a whole wrap of the sequence numbers is no longer the oldest by
  // its key: its number is compared with those given since.
  const unsigned g = 64;
  const unsigned s = Size(10, g);
  ASSERT_EQ(s, 256u);
  HMEMPOOL h = zuMpCreate(1 << 20, 3 * s, g);  // numbers wrap at 768
  void* a = zuMpMalloc(h, 10, nullptr, nullptr);
  void* b = zuMpMalloc(h, 10, nullptr, nullptr);
  void* c = zuMpMalloc(h, 10, nullptr, nullptr);
  void* d = zuMpMalloc(h, 10, nullptr, nullptr);
  auto cycleB = [&] {
    zuMpFree(h, b);
    ASSERT_EQ(zuMpMalloc(h, 10, nullptr, nullptr), b);  // the newest kept block first
  };
  while (P(h)->nNowNum != 100) cycleB();
  zuMpFree(h, a);  // number 100
  bool wrapped = false;
  while (!(wrapped && P(h)->nNowNum == 50)) {
    cycleB();
    if (P(h)->nNowNum == 0) wrapped = true;
  }
  zuMpFree(h, c);  // number 50 of the next round
  while (P(h)->nNowNum != 200) cycleB();
  zuMpFree(h, d);  // 200
  zuMpFree(h, b);  // 201: four blocks kept, one too many
  EXPECT_EQ(P(h)->nRealFreeCount, 1u);
  // Keys: a 100, c 50, d 200, b 201: c goes although a was returned earlier.
  std::vector<void*> kept;
  for (MEMORY_BLOCK* blk = P(h)->pBlock; blk; blk = blk->pNext) kept.push_back(UserPtrOf(blk));
  EXPECT_EQ(kept, (std::vector<void*>{b, d, a}));
  zuMpDestroy(h);
}

TEST_F(MemPoolTest, EqualAgeKeysTrimTheFirstInListOrder) {
  // Two kept blocks with the same number, given a whole wrap apart: their keys are equal,
  // and the one nearer the head of the free list goes, not the one returned first.
  const unsigned g = 64;
  const unsigned s = Size(10, g);
  HMEMPOOL h = zuMpCreate(1 << 20, 3 * s, g);  // numbers wrap at 768
  void* a = zuMpMalloc(h, 10, nullptr, nullptr);
  void* b = zuMpMalloc(h, 10, nullptr, nullptr);
  void* c = zuMpMalloc(h, 10, nullptr, nullptr);
  void* x = zuMpMalloc(h, 10, nullptr, nullptr);
  auto cycleXTo = [&](unsigned number) {
    do {
      zuMpFree(h, x);
      ASSERT_EQ(zuMpMalloc(h, 10, nullptr, nullptr), x);
    } while (P(h)->nNowNum != number);
  };
  cycleXTo(100);
  zuMpFree(h, a);  // 100
  cycleXTo(100);   // once round
  zuMpFree(h, b);  // 100 again, in front of a
  zuMpFree(h, x);  // 101
  EXPECT_EQ(P(h)->nRealFreeCount, 0u);
  zuMpFree(h, c);  // 102: one too many; a and b both have key 100
  EXPECT_EQ(P(h)->nRealFreeCount, 1u);
  std::vector<void*> kept;
  for (MEMORY_BLOCK* blk = P(h)->pBlock; blk; blk = blk->pNext) kept.push_back(UserPtrOf(blk));
  EXPECT_EQ(kept, (std::vector<void*>{c, x, a}));
  zuMpDestroy(h);
}

TEST_F(MemPoolTest, LongNamesAreCutToTheirFieldsAndInUseFindingsTo127Bytes) {
  HMEMPOOL h = zuMpCreate(1 << 20, 1 << 20, 64);
  std::string name(80, 'n'), info(200, 'i');
  char* p = static_cast<char*>(zuMpMalloc(h, 16, name.c_str(), info.c_str()));
  EXPECT_EQ(std::string(Header(p)->aUserName), std::string(63, 'n'));
  EXPECT_EQ(std::string(Header(p)->aUserInfo), std::string(127, 'i'));
  p[16] = 0;
  const std::string sec = Gbk(u8"内存越界");
  zuMpBeginTextOutMemOverStep(h, 1);
  ASSERT_TRUE(WaitFor(sec, 1, 4000));
  zuMpEndTextOutMemOverStep(h);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto inUse = Sink::Take();
  ASSERT_FALSE(inUse.empty());
  EXPECT_EQ(inUse[0].second.size(), 127u);
  EXPECT_EQ(inUse[0].second, (Gbk(u8"使用中检测:内存池使用者 ") + std::string(63, 'n') + "(" +
                              std::string(127, 'i'))
                                 .substr(0, 127));
  zuMpFree(h, p);
  auto onReturn = Sink::Take();
  ASSERT_EQ(onReturn.size(), 1u);
  EXPECT_EQ(onReturn[0].second, Gbk(u8"回收时检测:内存池使用者 ") + std::string(63, 'n') + "(" +
                                    std::string(127, 'i') + Gbk(u8"):向后越界,块申请ID：") +
                                    std::to_string(Header(p)->nPoolMallocCnt));
  zuMpDestroy(h);
}

TEST_F(MemPoolTest, AgeKeysUseTheCurrentPoolMaxSize) {
  const unsigned g = 64;
  const unsigned s = Size(10, g);
  HMEMPOOL h = zuMpCreate(1 << 20, 100000, g);
  void* a = zuMpMalloc(h, 10, nullptr, nullptr);
  void* b = zuMpMalloc(h, 10, nullptr, nullptr);
  void* c = zuMpMalloc(h, 10, nullptr, nullptr);
  void* d = zuMpMalloc(h, 10, nullptr, nullptr);
  void* x = zuMpMalloc(h, 10, nullptr, nullptr);
  auto cycleXTo = [&](unsigned number) {
    while (P(h)->nNowNum != number) {
      zuMpFree(h, x);
      ASSERT_EQ(zuMpMalloc(h, 10, nullptr, nullptr), x);
    }
  };
  cycleXTo(900);
  zuMpFree(h, a);  // 900
  cycleXTo(950);
  zuMpFree(h, b);  // 950
  cycleXTo(1000);
  zuMpsetPoolMaxSize(h, 3 * s);  // 768: the numbers given so far lie above it
  zuMpFree(h, c);                // 1000, then the numbers wrap
  EXPECT_EQ(P(h)->nNowNum, 0u);
  zuMpFree(h, d);  // 0: four kept, one too many
  // Keys: a 900-768, b 950-768, c 1000-768, d 0: d goes.
  std::vector<void*> kept;
  for (MEMORY_BLOCK* blk = P(h)->pBlock; blk; blk = blk->pNext) kept.push_back(UserPtrOf(blk));
  EXPECT_EQ(kept, (std::vector<void*>{c, b, a}));
  zuMpFree(h, x);
  zuMpDestroy(h);
}

namespace {
// The list rules written out plainly: a free list walked from its head, trimmed by a scan of
// every age key. The pool must make the same choices on the same calls.
class ListModel {
 public:
  struct Kept {
    void* p;
    unsigned size;
    unsigned number;
  };
  ListModel(unsigned total, unsigned keep, unsigned grow) : total(total), keep(keep), grow(grow) {}

  // What zuMpMalloc must answer: a kept block (its pointer), a new block (want == kNew), or
  // NULL (want == nullptr). Apply() then records the pool's answer.
  static void* const kNew;
  void* Expect(unsigned n, size_t* index) {
    if (n == 0) return nullptr;
    ++calls;
    if (n > total) return nullptr;
    const uint64_t size = RoundUp64(uint64_t(n) + kH + 4);
    const uint64_t limit = RoundUp64(static_cast<uint64_t>((n + 4.0) * 1.5 + kH));
    for (size_t i = 0; i < kept.size(); ++i) {
      if (kept[i].size >= size && kept[i].size <= limit) {
        *index = i;
        return kept[i].p;
      }
    }
    if (used + size > total) return nullptr;
    return kNew;
  }
  void TakeKept(size_t i) {
    Kept k = kept[i];
    kept.erase(kept.begin() + static_cast<long>(i));
    keptBytes -= k.size;
    used += k.size;
    inUse.insert(inUse.begin(), {k.p, k.size});
  }
  void TakeNew(void* p, unsigned n) {
    const unsigned size = static_cast<unsigned>(RoundUp64(uint64_t(n) + kH + 4));
    used += size;
    if (uint64_t(used) + keptBytes > total) Trim();
    ++real;
    inUse.insert(inUse.begin(), {p, size});
  }
  void Return(void* p) {
    ++freeCalls;
    size_t i = 0;
    while (inUse[i].first != p) ++i;
    const unsigned size = inUse[i].second;
    inUse.erase(inUse.begin() + static_cast<long>(i));
    const unsigned number = now;
    if (++now >= keep) now = 0;
    used -= size;
    keptBytes += size;
    Kept k{p, size, number};
    if (kept.empty() || kept[0].size >= size) {
      kept.insert(kept.begin(), k);
    } else {
      size_t at = 0;
      while (at < kept.size() && kept[at].size <= size) ++at;
      kept.insert(kept.begin() + static_cast<long>(at), k);
    }
    Trim();
  }
  void Trim() {
    while (!kept.empty() && (uint64_t(used) + keptBytes > total || keptBytes > keep)) {
      size_t pick = 0;
      int64_t best = 0;
      for (size_t i = 0; i < kept.size(); ++i) {
        int64_t key = kept[i].number > now ? int64_t(kept[i].number) - keep : kept[i].number;
        if (i == 0 || key < best) {
          pick = i;
          best = key;
        }
      }
      keptBytes -= kept[pick].size;
      kept.erase(kept.begin() + static_cast<long>(pick));
      ++realFree;
    }
  }
  uint64_t RoundUp64(uint64_t n) const { return (n + grow - 1) / grow * grow; }

  unsigned total, keep, grow;
  std::vector<Kept> kept;                             // free list order
  std::vector<std::pair<void*, unsigned>> inUse;      // newest first
  uint64_t used = 0, keptBytes = 0;
  unsigned now = 0, calls = 0, real = 0, freeCalls = 0, realFree = 0;
};
void* const ListModel::kNew = reinterpret_cast<void*>(1);

void CompareWithModel(HMEMPOOL h, const ListModel& m) {
  MEMORY_POOL* pool = P(h);
  std::vector<void*> poolKept, modelKept, poolUsed, modelUsed;
  for (MEMORY_BLOCK* b = pool->pBlock; b; b = b->pNext) poolKept.push_back(UserPtrOf(b));
  for (auto& k : m.kept) modelKept.push_back(k.p);
  for (MEMORY_BLOCK* b = pool->pUsedMemHead; b; b = b->pNext) poolUsed.push_back(UserPtrOf(b));
  for (auto& u : m.inUse) modelUsed.push_back(u.first);
  ASSERT_EQ(poolKept, modelKept) << "free list";
  ASSERT_EQ(poolUsed, modelUsed) << "in-use list";
  ASSERT_EQ(pool->nNowUsedSize, m.used);
  ASSERT_EQ(pool->nPoolNowSize, m.keptBytes);
  ASSERT_EQ(pool->nNowNum, m.now);
  ASSERT_EQ(pool->nCallMallocCount, m.calls);
  ASSERT_EQ(pool->nRealMallocCount, m.real);
  ASSERT_EQ(pool->nCallFreeCount, m.freeCalls);
  ASSERT_EQ(pool->nRealFreeCount, m.realFree);
  for (auto& k : m.kept) ASSERT_EQ(Header(k.p)->nNumber, k.number);
}
}  // namespace

// Random calls on pools of several shapes, with the caps and the grow size changed on the
// way: the pool reuses, keeps and trims exactly the blocks the plain rules pick. Blocks
// returned and taken again at once make the sequence numbers wrap while other blocks stay
// kept, so that age keys repeat and go below zero.
TEST_F(MemPoolTest, ChoicesMatchAPlainModelOfTheListRules) {
  struct Shape {
    unsigned total, keep, grow;
    unsigned maxRequest;  // request sizes 1..maxRequest
    unsigned distinct;    // 0: any size; else one of this many sizes
    unsigned churn;       // per thousand calls: a return and the same request again
    int calls;
  };
  const Shape shapes[] = {
      {1u << 20, 3000, 64, 300, 4, 0, 8000},          // few kept, numbers wrap every few returns
      {1u << 20, 20000, 32, 2000, 0, 0, 8000},        // mixed sizes, kept bytes capped
      {60000, 1u << 20, 64, 3000, 0, 0, 8000},        // in-use plus kept capped by the total
      {4u << 20, 1u << 20, 16, 40000, 12, 0, 8000},   // many equal sizes
      {1u << 20, 0, 64, 500, 0, 0, 8000},             // nothing kept
      {200000, 5000, 128, 1500, 6, 0, 8000},          // both caps, frequent wraps
      {1u << 20, 1200, 64, 200, 3, 900, 8000},        // blocks kept through whole wraps
      {1u << 20, 2500, 32, 600, 5, 700, 8000},
      {256u << 20, 128u << 20, 4096, 24u << 20, 0, 0, 2000},  // blocks beyond 16 MiB
  };
  std::mt19937 rng(99173);
  for (const Shape& s : shapes) {
    SCOPED_TRACE(testing::Message() << "total " << s.total << " keep " << s.keep);
    HMEMPOOL h = zuMpCreate(s.total, s.keep, s.grow);
    ListModel m(s.total, s.keep, s.grow);
    std::vector<unsigned> sizes;
    for (unsigned i = 0; i < s.distinct; ++i) sizes.push_back(1 + rng() % s.maxRequest);
    std::vector<std::pair<void*, unsigned>> live;
    auto take = [&](unsigned n) {
      size_t index = 0;
      void* want = m.Expect(n, &index);
      void* got = zuMpMalloc(h, n, (rng() & 1) ? "a" : nullptr, "i");
      if (want == nullptr) {
        ASSERT_EQ(got, nullptr) << "request " << n;
        return;
      }
      if (want == ListModel::kNew) {
        ASSERT_NE(got, nullptr);
        m.TakeNew(got, n);  // trims before the system allocation
        for (auto& k : m.kept) ASSERT_NE(got, k.p) << "a kept block handed out as new";
      } else {
        ASSERT_EQ(got, want) << "request " << n;
        m.TakeKept(index);
      }
      live.emplace_back(got, n);
    };
    auto give = [&](size_t i) {
      std::pair<void*, unsigned> e = live[i];
      live[i] = live.back();
      live.pop_back();
      zuMpFree(h, e.first);
      m.Return(e.first);
      return e.second;
    };
    for (int op = 0; op < s.calls; ++op) {
      const unsigned r = rng() % 1000;
      if (r < 3) {
        // New caps or grow size; the numbers already given may now lie above the wrap value.
        const unsigned what = rng() % 3;
        if (what == 0) {
          m.keep = s.keep / 2 + rng() % (s.keep + 1);
          zuMpsetPoolMaxSize(h, m.keep);
        } else if (what == 1) {
          m.total = s.total / 2 + rng() % s.total;
          zuMpsetTatolSize(h, m.total);
        } else {
          m.grow = s.grow / 2 + rng() % s.grow;
          zuMpsetGrowSize(h, m.grow);
        }
      } else if (r < 8 && !m.kept.empty()) {
        // A kept block returned again changes nothing.
        zuMpFree(h, m.kept[rng() % m.kept.size()].p);
      } else if (r < 8 + s.churn && !live.empty()) {
        take(give(rng() % live.size()));
      } else if (live.empty() || rng() % 100 < 52) {
        take(sizes.empty() ? 1 + rng() % s.maxRequest : sizes[rng() % sizes.size()]);
      } else {
        give(rng() % live.size());
      }
      if (HasFatalFailure()) return;
      CompareWithModel(h, m);
      if (HasFatalFailure()) return;
    }
    while (!live.empty()) give(0);
    CompareWithModel(h, m);
    zuMpDestroy(h);
    for (auto& e : Sink::Take()) ASSERT_EQ(e.first, Gbk(u8"警告"));
  }
}
