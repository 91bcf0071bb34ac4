// The guarded memory pool.
//
// Blocks handed out sit in the in-use list (newest first); returned blocks are kept in the
// free list, sorted by size, until the caps make the pool trim the oldest ones. Beside the
// two lists the pool keeps lookup structures of its own (PoolIndex): a table of every block
// it owns, so that a pointer is recognised before its header is read, the size groups of
// the free list for the first fit, and the free sequence numbers for trimming.

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <deque>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "ZuInternal.h"
#include "mempool/ZuMemPoolImpl.h"
#include "os/ZuMemPool.h"
#include "os/ZuOs.h"
#include "os/ZuSync.h"
#include "thread/ZuThread.h"

namespace zu {
namespace mempool {

namespace {

const unsigned int kGuard = ZU_MP_GUARD_WORD;
const unsigned int kInUse = ZU_MP_INUSE_MARK;
const size_t kHeader = ZU_MP_HEADER_SIZE;
const unsigned int kMaxFindings = 16;

// Request ids of named allocations, shared by every pool of the process.
std::atomic<unsigned int> g_nPoolMallocCnt{0};

inline char* UserPtr(MEMORY_BLOCK* b) { return reinterpret_cast<char*>(b) + kHeader; }

uint64_t RoundUp(uint64_t n, unsigned int grow) { return (n + grow - 1) / grow * grow; }

void* SystemAlloc(size_t size) {
#if __SIZEOF_POINTER__ == 8
  return malloc(size);  // already 16-byte aligned
#else
  void* p = NULL;
  return posix_memalign(&p, 16, size) == 0 ? p : NULL;
#endif
}

}  // namespace

enum BlockState { kStateUsed = 1, kStateKept = 2 };

// Every block the pool owns, by address: open addressing with linear probing.
class BlockTable {
 public:
  struct Slot {
    MEMORY_BLOCK* block;  // null: empty
    unsigned int size;
    unsigned int number;  // free sequence number of a kept block
    unsigned int cycle;   // wraps of the sequence numbers before it was given
    int state;
    uint64_t seq;         // the pool's count of returns when it was kept
  };

  BlockTable() : m_slots(64), m_count(0), m_shift(64 - 6) {}

  Slot* Find(const void* block) {
    if (block == NULL) return NULL;  // the mark of an empty slot, never a block
    size_t mask = m_slots.size() - 1;
    for (size_t i = Hash(block);; i = (i + 1) & mask) {
      Slot& s = m_slots[i];
      if (s.block == block) return &s;
      if (!s.block) return NULL;
    }
  }

  // The block must be absent. May throw std::bad_alloc (the table is then unchanged).
  Slot* Insert(MEMORY_BLOCK* block) {
    if ((m_count + 1) * 2 > m_slots.size()) Grow();
    size_t mask = m_slots.size() - 1;
    size_t i = Hash(block);
    while (m_slots[i].block) i = (i + 1) & mask;
    m_slots[i].block = block;
    ++m_count;
    return &m_slots[i];
  }

  void Erase(Slot* slot) {
    size_t mask = m_slots.size() - 1;
    size_t hole = static_cast<size_t>(slot - &m_slots[0]);
    m_slots[hole].block = NULL;
    --m_count;
    // Move later entries of the probe run back into the hole.
    for (size_t i = (hole + 1) & mask; m_slots[i].block; i = (i + 1) & mask) {
      size_t home = Hash(m_slots[i].block);
      bool between = hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
      if (between) continue;
      m_slots[hole] = m_slots[i];
      m_slots[i].block = NULL;
      hole = i;
    }
  }

 private:
  size_t Hash(const void* p) const {
    uint64_t x = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)) >> 4;
    return static_cast<size_t>((x * 0x9E3779B97F4A7C15ull) >> m_shift);
  }

  void Grow() {
    std::vector<Slot> old(m_slots.size() * 2);
    old.swap(m_slots);
    --m_shift;
    m_count = 0;
    size_t mask = m_slots.size() - 1;
    for (const Slot& s : old) {
      if (!s.block) continue;
      size_t i = Hash(s.block);
      while (m_slots[i].block) i = (i + 1) & mask;
      m_slots[i] = s;
      ++m_count;
    }
  }

  std::vector<Slot> m_slots;
  size_t m_count;
  unsigned int m_shift;
};

// Free-list nodes of the size-group map are recycled instead of going back to the heap.
struct NodeCache {
  void* head = NULL;
  ~NodeCache() {
    while (head) {
      void* next = *static_cast<void**>(head);
      ::operator delete(head);
      head = next;
    }
  }
};

template <typename T>
struct CachingAlloc {
  typedef T value_type;
  NodeCache* cache;
  explicit CachingAlloc(NodeCache* c) : cache(c) {}
  template <typename U>
  CachingAlloc(const CachingAlloc<U>& other) : cache(other.cache) {}
  T* allocate(size_t n) {
    if (n == 1 && cache->head) {
      void* p = cache->head;
      cache->head = *static_cast<void**>(p);
      return static_cast<T*>(p);
    }
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) {
    static_assert(sizeof(T) >= sizeof(void*), "node too small");
    if (n == 1) {
      *reinterpret_cast<void**>(p) = cache->head;
      cache->head = p;
    } else {
      ::operator delete(p);
    }
  }
  template <typename U>
  bool operator==(const CachingAlloc<U>& o) const { return cache == o.cache; }
  template <typename U>
  bool operator!=(const CachingAlloc<U>& o) const { return cache != o.cache; }
};

class PoolIndex {
 public:
  struct Group {
    MEMORY_BLOCK* first;
    MEMORY_BLOCK* last;
  };
  typedef std::pair<const unsigned int, Group> GroupEntry;
  typedef std::map<unsigned int, Group, std::less<unsigned int>, CachingAlloc<GroupEntry>>
      GroupMap;
  // One entry per return, in the order of returns; entries of blocks that left the free
  // list since are skipped (and swept out now and then).
  struct Age {
    MEMORY_BLOCK* block;
    uint64_t seq;
    unsigned int number;
    unsigned int cycle;
  };

  PoolIndex() : groups(std::less<unsigned int>(), CachingAlloc<GroupEntry>(&nodes)) {}

  bool Current(const Age& a) {
    BlockTable::Slot* slot = table.Find(a.block);
    return slot && slot->state == kStateKept && slot->seq == a.seq;
  }

  BlockTable table;
  NodeCache nodes;
  GroupMap groups;                // free list by size
  std::deque<Age> ages;           // free list by time of return
  size_t keptCount = 0;
  uint64_t returns = 0;           // returns so far
  unsigned int cycle = 0;         // wraps of nNowNum so far
  bool ageOrderUnsure = false;    // nPoolMaxSize changed while blocks were kept
  MEMORY_BLOCK* tail = NULL;      // last block of the free list
  std::atomic<bool> stop{false};  // asks the monitor thread to end
};

namespace {

// ---------------------------------------------------------------- user record

void AddUser(MEMORY_POOL* pool, const char* name, unsigned int size) {
  for (int i = 0; i < pool->nMbInfoNum; ++i) {
    if (strcmp(pool->structMbInfo[i].key, name) == 0) {
      pool->structMbInfo[i].value += size;
      return;
    }
  }
  if (pool->nMbInfoNum >= ZU_MP_MAX_NAMES) {
    // The table is full: the name is counted with the unnamed blocks.
    pool->structMbInfo[ZU_MP_OTHER_INDEX].value += size;
    return;
  }
  MB_Info& e = pool->structMbInfo[pool->nMbInfoNum];
  memset(e.key, 0, sizeof(e.key));
  memcpy(e.key, name, strnlen(name, sizeof(e.key) - 1));
  e.value = size;
  ++pool->nMbInfoNum;
  if (pool->nMbInfoNum == ZU_MP_MAX_NAMES) printf("fnAddMbInfo_Error\n");
}

void SubUser(MEMORY_POOL* pool, MEMORY_BLOCK* b, unsigned int size) {
  if (b->aUserName[0]) {
    for (int i = 0; i < pool->nMbInfoNum; ++i) {
      if (strncmp(pool->structMbInfo[i].key, b->aUserName, sizeof(b->aUserName)) == 0) {
        pool->structMbInfo[i].value -= size;
        return;
      }
    }
  }
  pool->structMbInfo[ZU_MP_OTHER_INDEX].value -= size;
}

// Marks a block handed out for nWant bytes and records its user.
void SetUp(MEMORY_POOL* pool, MEMORY_BLOCK* b, unsigned int size, unsigned int nWant,
           const char* pUserName, const char* pUserInfo) {
  b->nUserNeedSize = nWant;
  b->uiFlag = kInUse;
  b->nMemOverStepFlag = static_cast<int>(kGuard);
  memcpy(UserPtr(b) + nWant, &kGuard, sizeof(kGuard));
  if (pUserName && *pUserName) {
    zu::internal::CopyField(b->aUserName, sizeof(b->aUserName), pUserName);
    zu::internal::CopyField(b->aUserInfo, sizeof(b->aUserInfo), pUserInfo ? pUserInfo : "");
    b->nPoolMallocCnt = g_nPoolMallocCnt.fetch_add(1);
    AddUser(pool, b->aUserName, size);
  } else {
    // A reused block must not keep the name of its previous user: its bytes are counted
    // as "other" now, and its return must take them from there.
    memset(b->aUserName, 0, sizeof(b->aUserName));
    memset(b->aUserInfo, 0, sizeof(b->aUserInfo));
    pool->structMbInfo[ZU_MP_OTHER_INDEX].value += size;
  }
}

// ---------------------------------------------------------------- in-use list

void PushUsed(MEMORY_POOL* pool, MEMORY_BLOCK* b) {
  b->pPre = NULL;
  b->pNext = pool->pUsedMemHead;
  if (pool->pUsedMemHead) pool->pUsedMemHead->pPre = b;
  pool->pUsedMemHead = b;
}

void UnlinkUsed(MEMORY_POOL* pool, MEMORY_BLOCK* b) {
  if (b->pPre)
    b->pPre->pNext = b->pNext;
  else
    pool->pUsedMemHead = b->pNext;
  if (b->pNext) b->pNext->pPre = b->pPre;
  b->pPre = b->pNext = NULL;
}

// ---------------------------------------------------------------- free list

void LinkBefore(MEMORY_POOL* pool, MEMORY_BLOCK* b, MEMORY_BLOCK* next) {
  PoolIndex* ix = pool->pIndex;
  b->pNext = next;
  if (next) {
    b->pPre = next->pPre;
    next->pPre = b;
  } else {
    b->pPre = ix->tail;
    ix->tail = b;
  }
  if (b->pPre)
    b->pPre->pNext = b;
  else
    pool->pBlock = b;
}

// Inserts a kept block (its slot already marked kept): in front when the first kept block
// is not smaller, otherwise after the blocks of its size. May throw std::bad_alloc before
// anything is changed.
void InsertKept(MEMORY_POOL* pool, MEMORY_BLOCK* b, const BlockTable::Slot* slot) {
  PoolIndex* ix = pool->pIndex;
  PoolIndex::GroupMap::iterator g = ix->groups.lower_bound(slot->size);
  if (g == ix->groups.end() || g->first != slot->size)
    g = ix->groups.emplace_hint(g, slot->size, PoolIndex::Group{NULL, NULL});
  try {
    ix->ages.push_back(PoolIndex::Age{b, slot->seq, slot->number, slot->cycle});
  } catch (...) {
    if (!g->second.first) ix->groups.erase(g);
    throw;
  }
  if (ix->groups.begin() == g) {  // nothing smaller is kept: to the front
    LinkBefore(pool, b, pool->pBlock);
    g->second.first = b;
    if (!g->second.last) g->second.last = b;
  } else if (g->second.last) {  // after the blocks of equal size
    LinkBefore(pool, b, g->second.last->pNext);
    g->second.last = b;
  } else {  // before the first larger block, or at the end
    PoolIndex::GroupMap::iterator next = std::next(g);
    LinkBefore(pool, b, next == ix->groups.end() ? NULL : next->second.first);
    g->second.first = g->second.last = b;
  }
  ++ix->keptCount;
  if (ix->ages.size() > 2 * ix->keptCount + 64) {
    try {
      std::deque<PoolIndex::Age> current;
      for (const PoolIndex::Age& a : ix->ages)
        if (ix->Current(a)) current.push_back(a);
      ix->ages.swap(current);
    } catch (const std::bad_alloc&) {
      // Swept next time.
    }
  }
}

void UnlinkKept(MEMORY_POOL* pool, MEMORY_BLOCK* b, PoolIndex::GroupMap::iterator g) {
  PoolIndex* ix = pool->pIndex;
  if (g->second.first == b && g->second.last == b)
    ix->groups.erase(g);
  else if (g->second.first == b)
    g->second.first = b->pNext;
  else if (g->second.last == b)
    g->second.last = b->pPre;
  if (b->pPre)
    b->pPre->pNext = b->pNext;
  else
    pool->pBlock = b->pNext;
  if (b->pNext)
    b->pNext->pPre = b->pPre;
  else
    ix->tail = b->pPre;
  b->pPre = b->pNext = NULL;
  if (--ix->keptCount == 0) {
    ix->ages.clear();
    if (pool->nNowNum < pool->nPoolMaxSize) ix->ageOrderUnsure = false;
  }
}

// Takes a kept block out of the pool and gives it back to the system.
void ReleaseKept(MEMORY_POOL* pool, MEMORY_BLOCK* b) {
  BlockTable::Slot* slot = pool->pIndex->table.Find(b);
  unsigned int size = slot->size;
  pool->pIndex->table.Erase(slot);
  UnlinkKept(pool, b, pool->pIndex->groups.find(size));
  pool->nPoolNowSize -= size;
  ++pool->nRealFreeCount;
  free(b);
}

// true when a comes before b in the free list.
bool EarlierInList(PoolIndex* ix, MEMORY_BLOCK* a, MEMORY_BLOCK* b) {
  unsigned int sa = ix->table.Find(a)->size;
  unsigned int sb = ix->table.Find(b)->size;
  if (sa != sb) return sa < sb;
  for (MEMORY_BLOCK* p = a->pNext; p && ix->table.Find(p)->size == sa; p = p->pNext)
    if (p == b) return true;
  return false;
}

// The kept block with the smallest age key: its number less nPoolMaxSize when numbered
// before the last wrap (number above nNowNum), else its number; the first in list order
// among equal keys.
MEMORY_BLOCK* Oldest(MEMORY_POOL* pool) {
  PoolIndex* ix = pool->pIndex;
  while (!ix->ages.empty() && !ix->Current(ix->ages.front())) ix->ages.pop_front();
  if (ix->ages.empty()) return NULL;
  // Returns of this cycle have numbers below nNowNum; those of the cycle before, above it,
  // with negative keys. While the oldest return is of either kind, the order of returns is
  // the order of the keys. Only a block kept through a whole cycle, or a changed
  // nPoolMaxSize, makes the keys differ from it: then every key is compared.
  const PoolIndex::Age& front = ix->ages.front();
  if (!ix->ageOrderUnsure &&
      (front.cycle == ix->cycle || (front.cycle + 1 == ix->cycle && front.number > pool->nNowNum)))
    return front.block;
  const int64_t now = pool->nNowNum;
  const int64_t maxSize = pool->nPoolMaxSize;
  MEMORY_BLOCK* pick = NULL;
  int64_t best = 0;
  for (const PoolIndex::Age& a : ix->ages) {
    if (!ix->Current(a)) continue;
    int64_t number = a.number;
    int64_t key = number > now ? number - maxSize : number;
    if (!pick || key < best || (key == best && EarlierInList(ix, a.block, pick))) {
      pick = a.block;
      best = key;
    }
  }
  return pick;
}

// Frees kept blocks, oldest first, while either cap is exceeded.
void Trim(MEMORY_POOL* pool) {
  while (pool->pBlock &&
         (static_cast<uint64_t>(pool->nNowUsedSize) + pool->nPoolNowSize > pool->nTatolSize ||
          pool->nPoolNowSize > pool->nPoolMaxSize)) {
    ReleaseKept(pool, Oldest(pool));
  }
}

// Before a second system allocation of size bytes: frees the first kept block of at least
// that size, or every kept block when none is that large.
void ReleaseForRoom(MEMORY_POOL* pool, unsigned int size) {
  PoolIndex* ix = pool->pIndex;
  auto g = ix->groups.lower_bound(size);
  if (g != ix->groups.end()) {
    ReleaseKept(pool, g->second.first);
    return;
  }
  while (pool->pBlock) ReleaseKept(pool, pool->pBlock);
}

// ---------------------------------------------------------------- reports

std::string Bounded(const char* text, size_t n) { return std::string(text, strnlen(text, n)); }

void GuardFindings(MEMORY_BLOCK* b, unsigned int size, bool* front, bool* rear) {
  *front = static_cast<unsigned int>(b->nMemOverStepFlag) != kGuard;
  unsigned int rearGuard = 0;
  // A header whose size field was overwritten could point the rear guard outside the block.
  if (static_cast<uint64_t>(b->nUserNeedSize) + kHeader + sizeof(kGuard) <= size)
    memcpy(&rearGuard, UserPtr(b) + b->nUserNeedSize, sizeof(rearGuard));
  *rear = rearGuard != kGuard;
}

// The in-use check cuts its texts to 127 bytes; the check on return keeps them whole.
std::string Finding(const char* format, MEMORY_BLOCK* b, size_t limit = 512) {
  char text[512];
  snprintf(text, limit < sizeof(text) ? limit : sizeof(text), format, Bounded(b->aUserName, sizeof(b->aUserName)).c_str(),
           Bounded(b->aUserInfo, sizeof(b->aUserInfo)).c_str(),
           static_cast<int>(b->nPoolMallocCnt));
  return text;
}

void StatusLines(MEMORY_POOL* pool, std::vector<std::string>* lines) {
  char text[256];
  snprintf(text, sizeof(text),
           "nTatolSize:%d  nPoolMaxSize:%d  nGrowSize:%d  nPoolNowSize:%d  nNowUsedSize:%d "
           "nCallMallocCount:%d nRealMallocCount:%d nCallFreeCount:%d nRealFreeCount:%d \n",
           static_cast<int>(pool->nTatolSize), static_cast<int>(pool->nPoolMaxSize),
           static_cast<int>(pool->nGrowSize), static_cast<int>(pool->nPoolNowSize),
           static_cast<int>(pool->nNowUsedSize), static_cast<int>(pool->nCallMallocCount),
           static_cast<int>(pool->nRealMallocCount), static_cast<int>(pool->nCallFreeCount),
           static_cast<int>(pool->nRealFreeCount));
  lines->push_back(text);
  for (int i = 0; i < pool->nMbInfoNum; ++i) {
    char line[72];
    snprintf(line, sizeof(line), "%s:%d\n", pool->structMbInfo[i].key,
             static_cast<int>(pool->structMbInfo[i].value));
    lines->push_back(line);
  }
  snprintf(text, sizeof(text), "其他:%d\n",
           static_cast<int>(pool->structMbInfo[ZU_MP_OTHER_INDEX].value));
  lines->push_back(text);
}

void OverStepLines(MEMORY_POOL* pool, std::vector<std::string>* lines) {
  for (MEMORY_BLOCK* b = pool->pUsedMemHead; b && lines->size() < kMaxFindings; b = b->pNext) {
    bool front, rear;
    GuardFindings(b, pool->pIndex->table.Find(b)->size, &front, &rear);
    if (front) lines->push_back(Finding("使用中检测:内存池使用者 %s(%s):向前越界,块申请ID:%d", b, 128));
    if (rear && lines->size() < kMaxFindings)
      lines->push_back(Finding("使用中检测:内存池使用者 %s(%s):向后越界,块申请ID:%d", b, 128));
  }
}

void TextOutAll(const char* section, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) zuTextOut(section, "%s", line.c_str());
}

bool Due(TextOutLogInfo& info) {
  if (!info.bTextOut || info.nCounter < info.nMaxCnt) return false;
  info.nCounter = 0;
  return true;
}

void MonitorProc(void* pUserData) {
  MEMORY_POOL* pool = static_cast<MEMORY_POOL*>(pUserData);
  PoolIndex* ix = pool->pIndex;
  while (!ix->stop.load()) {
    std::vector<std::string> status, overStep;
    {
      CZUAutoMutex lock(pool->hMutex);
      if (Due(pool->StatusTextOutInfo)) StatusLines(pool, &status);
      if (Due(pool->OverStepTextOutInfo)) OverStepLines(pool, &overStep);
      if (pool->StatusTextOutInfo.bTextOut) ++pool->StatusTextOutInfo.nCounter;
      if (pool->OverStepTextOutInfo.bTextOut) ++pool->OverStepTextOutInfo.nCounter;
    }
    TextOutAll("MemoryPool", status);
    TextOutAll("内存越界", overStep);
    // One second, in slices, so that a destroy does not wait for it.
    for (int i = 0; i < 10 && !ix->stop.load(); ++i) zuSleep(100);
  }
}

}  // namespace
}  // namespace mempool
}  // namespace zu

using namespace zu::mempool;

HMEMPOOL zuMpCreate(unsigned int nTatolSize, unsigned int nPoolMaxSize, unsigned int nGrowSize) {
  if (nGrowSize == 0) return NULL;  // every block size is a multiple of it
  MEMORY_POOL* pool = static_cast<MEMORY_POOL*>(calloc(1, sizeof(MEMORY_POOL)));
  if (!pool) return NULL;
  pool->hMutex = zuCreateMutex();
  pool->pIndex = new (std::nothrow) PoolIndex();
  if (!pool->hMutex || !pool->pIndex) {
    if (pool->hMutex) zuDestroyMutex(pool->hMutex);
    delete pool->pIndex;
    free(pool);
    return NULL;
  }
  pool->nTatolSize = nTatolSize;
  pool->nPoolMaxSize = nPoolMaxSize;
  pool->nGrowSize = nGrowSize;
  CZUAutoMutex lock(pool->hMutex);
  pool->hMPThread = zuThreadBegin(MonitorProc, pool, 5);
  return pool;
}

void zuMpDestroy(HMEMPOOL hMem) {
  if (!hMem) return;
  MEMORY_POOL* pool = static_cast<MEMORY_POOL*>(hMem);
  // The monitor takes the pool lock: stop it before taking the lock here.
  pool->pIndex->stop = true;
  if (pool->hMPThread) zuThreadEnd(pool->hMPThread, 10);
  pool->hMPThread = NULL;
  {
    CZUAutoMutex lock(pool->hMutex);
    while (pool->pBlock) ReleaseKept(pool, pool->pBlock);
  }
  zuDestroyMutex(pool->hMutex);
  delete pool->pIndex;
  free(pool);
}

void* zuMpMalloc(HMEMPOOL hMem, unsigned int nWantSize, const char* pUserName,
                 const char* pUserInfo) {
  if (!hMem || nWantSize == 0) return NULL;
  MEMORY_POOL* pool = static_cast<MEMORY_POOL*>(hMem);
  PoolIndex* ix = pool->pIndex;
  CZUAutoMutex lock(pool->hMutex);
  ++pool->nCallMallocCount;
  // Above the cap in any case; also keeps the size arithmetic below from wrapping.
  if (nWantSize > pool->nTatolSize) return NULL;
  const unsigned int grow = pool->nGrowSize;
  const uint64_t size64 = RoundUp(static_cast<uint64_t>(nWantSize) + kHeader + 4, grow);
  const uint64_t limit64 =
      RoundUp(static_cast<uint64_t>((nWantSize + 4.0) * 1.5 + kHeader), grow);

  // 1. A kept block between the exact size and the reuse limit.
  auto g = size64 > UINT32_MAX ? ix->groups.end()
                               : ix->groups.lower_bound(static_cast<unsigned int>(size64));
  if (g != ix->groups.end() && g->first <= limit64) {
    MEMORY_BLOCK* b = g->second.first;
    BlockTable::Slot* slot = ix->table.Find(b);
    unsigned int bsize = slot->size;
    slot->state = kStateUsed;
    UnlinkKept(pool, b, g);
    pool->nPoolNowSize -= bsize;
    pool->nNowUsedSize += bsize;
    PushUsed(pool, b);
    SetUp(pool, b, bsize, nWantSize, pUserName, pUserInfo);
    return UserPtr(b);
  }

  // 2. A new block, when the cap on bytes in use allows it.
  if (static_cast<uint64_t>(pool->nNowUsedSize) + size64 > pool->nTatolSize) return NULL;
  const unsigned int size = static_cast<unsigned int>(size64);
  pool->nNowUsedSize += size;
  if (static_cast<uint64_t>(pool->nNowUsedSize) + pool->nPoolNowSize > pool->nTatolSize)
    Trim(pool);
  MEMORY_BLOCK* b = static_cast<MEMORY_BLOCK*>(SystemAlloc(size));
  if (!b) {
    ReleaseForRoom(pool, size);
    b = static_cast<MEMORY_BLOCK*>(SystemAlloc(size));
  }
  BlockTable::Slot* slot = NULL;
  if (b) {
    try {
      slot = ix->table.Insert(b);
    } catch (const std::bad_alloc&) {
      free(b);
      b = NULL;
    }
  }
  if (!b) {
    pool->nNowUsedSize -= size;
    return NULL;
  }
  ++pool->nRealMallocCount;
  slot->size = size;
  slot->number = 0;
  slot->cycle = 0;
  slot->seq = 0;
  slot->state = kStateUsed;
  memset(b, 0, kHeader);
  b->nMemSize = size;
  PushUsed(pool, b);
  SetUp(pool, b, size, nWantSize, pUserName, pUserInfo);
  return UserPtr(b);
}

void zuMpFree(HMEMPOOL hMem, void* pBuf) {
  if (!hMem || !pBuf) return;
  MEMORY_POOL* pool = static_cast<MEMORY_POOL*>(hMem);
  PoolIndex* ix = pool->pIndex;
  // Integer arithmetic: pBuf may be any pointer at all.
  MEMORY_BLOCK* b = reinterpret_cast<MEMORY_BLOCK*>(reinterpret_cast<uintptr_t>(pBuf) - kHeader);
  std::vector<std::string> findings;
  std::string warning;
  bool foreign = false;
  {
    CZUAutoMutex lock(pool->hMutex);
    // Only a block of this pool has a header to read.
    BlockTable::Slot* slot = ix->table.Find(b);
    if (!slot) {
      foreign = true;
    } else if (slot->state == kStateKept) {
      char text[256];
      snprintf(text, sizeof(text), "释放了相同的内存!aUserName:%s,aUserInfo:%s",
               Bounded(b->aUserName, sizeof(b->aUserName)).c_str(),
               Bounded(b->aUserInfo, sizeof(b->aUserInfo)).c_str());
      warning = text;
    } else {
      ++pool->nCallFreeCount;
      const unsigned int size = slot->size;
      UnlinkUsed(pool, b);
      const unsigned int number = pool->nNowNum;
      const unsigned int cycle = ix->cycle;
      b->nNumber = number;
      if (++pool->nNowNum >= pool->nPoolMaxSize) {
        pool->nNowNum = 0;
        ++ix->cycle;
      }
      pool->nNowUsedSize -= size;
      pool->nPoolNowSize += size;
      SubUser(pool, b, size);
      bool front, rear;
      GuardFindings(b, size, &front, &rear);
      if (front) findings.push_back(Finding("回收时检测:内存池使用者 %s(%s):向前越界,块申请ID：%d", b));
      if (rear) findings.push_back(Finding("回收时检测:内存池使用者 %s(%s):向后越界,块申请ID：%d", b));
      slot->state = kStateKept;
      slot->number = number;
      slot->cycle = cycle;
      slot->seq = ++ix->returns;
      try {
        InsertKept(pool, b, slot);
      } catch (const std::bad_alloc&) {
        // No room to keep it: give it back to the system.
        ix->table.Erase(slot);
        pool->nPoolNowSize -= size;
        ++pool->nRealFreeCount;
        free(b);
      }
      Trim(pool);
    }
  }
  if (foreign) {
    zuTextOut("非内存池申请内存", "%s", "非内存池申请内存，调用内存池释放内存接口错误!,重启系统");
    zuSleep(5000);
    return;
  }
  if (!warning.empty()) zuTextOut("警告", "%s", warning.c_str());
  TextOutAll("内存越界", findings);
}

void zuMpBeginTextOutMpStatus(HMEMPOOL hMem, unsigned int nIntervalTime) {
  if (!hMem) return;
  MEMORY_POOL* pool = static_cast<MEMORY_POOL*>(hMem);
  CZUAutoMutex lock(pool->hMutex);
  pool->StatusTextOutInfo.bTextOut = 1;
  pool->StatusTextOutInfo.nMaxCnt = nIntervalTime;
}

void zuMpEndTextOutMpStatus(HMEMPOOL hMem) {
  if (!hMem) return;
  MEMORY_POOL* pool = static_cast<MEMORY_POOL*>(hMem);
  CZUAutoMutex lock(pool->hMutex);
  pool->StatusTextOutInfo = TextOutLogInfo{0, 0, 0};
}

void zuMpBeginTextOutMemOverStep(HMEMPOOL hMem, unsigned int nIntervalTime) {
  if (!hMem) return;
  MEMORY_POOL* pool = static_cast<MEMORY_POOL*>(hMem);
  CZUAutoMutex lock(pool->hMutex);
  pool->OverStepTextOutInfo.bTextOut = 1;
  pool->OverStepTextOutInfo.nMaxCnt = nIntervalTime;
}

void zuMpEndTextOutMemOverStep(HMEMPOOL hMem) {
  if (!hMem) return;
  MEMORY_POOL* pool = static_cast<MEMORY_POOL*>(hMem);
  CZUAutoMutex lock(pool->hMutex);
  pool->OverStepTextOutInfo = TextOutLogInfo{0, 0, 0};
}

void zuMpsetTatolSize(HMEMPOOL hMem, unsigned int nTatolSize) {
  if (!hMem) return;
  MEMORY_POOL* pool = static_cast<MEMORY_POOL*>(hMem);
  CZUAutoMutex lock(pool->hMutex);
  pool->nTatolSize = nTatolSize;
}

void zuMpsetPoolMaxSize(HMEMPOOL hMem, unsigned int nPoolMaxSize) {
  if (!hMem) return;
  MEMORY_POOL* pool = static_cast<MEMORY_POOL*>(hMem);
  CZUAutoMutex lock(pool->hMutex);
  // Sequence numbers given so far may now lie above the wrap value.
  if (nPoolMaxSize != pool->nPoolMaxSize) pool->pIndex->ageOrderUnsure = true;
  pool->nPoolMaxSize = nPoolMaxSize;
}

void zuMpsetGrowSize(HMEMPOOL hMem, unsigned int nGrowSize) {
  if (!hMem || nGrowSize == 0) return;
  MEMORY_POOL* pool = static_cast<MEMORY_POOL*>(hMem);
  CZUAutoMutex lock(pool->hMutex);
  pool->nGrowSize = nGrowSize;
}
