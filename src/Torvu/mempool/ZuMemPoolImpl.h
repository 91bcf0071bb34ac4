#ifndef ZU_TORVU_MEMPOOL_ZUMEMPOOLIMPL_H
#define ZU_TORVU_MEMPOOL_ZUMEMPOOLIMPL_H

// Records of the guarded memory pool (behind HMEMPOOL).

#include <stddef.h>

#include "os/ZuMemPool.h"
#include "os/ZuSync.h"

// One block: this header, the caller's bytes, then a 4-byte rear guard directly after the
// bytes asked for. The front guard is the header's last field, directly before the caller's
// bytes.
typedef struct struct_MemoryBlock {
  unsigned int nMemSize;        // whole block size, a multiple of the grow size
  unsigned int nNumber;         // free sequence number (set when the block is kept)
  char aUserName[64];
  char aUserInfo[128];
  unsigned int nPoolMallocCnt;  // request id of a named allocation
  unsigned int nUserNeedSize;   // bytes asked for
  struct struct_MemoryBlock* pPre;
  struct struct_MemoryBlock* pNext;
#if __SIZEOF_POINTER__ == 8
  char aAlign[8];  // keeps the caller's bytes 16-byte aligned
#endif
  unsigned int uiFlag;          // ZU_MP_INUSE_MARK once handed out
  int nMemOverStepFlag;         // front guard
} MEMORY_BLOCK;

static_assert(sizeof(MEMORY_BLOCK) == ZU_MP_HEADER_SIZE, "block header size");
static_assert(offsetof(MEMORY_BLOCK, nMemOverStepFlag) == ZU_MP_HEADER_SIZE - 4,
              "the front guard sits directly before the caller's bytes");
#if __SIZEOF_POINTER__ == 4
static_assert(ZU_MP_HEADER_SIZE == 224, "224-byte header on 32-bit targets");
#endif

typedef struct {
  char key[64];         // user name
  unsigned int value;   // bytes in use under that name
} MB_Info;

typedef struct {
  int bTextOut;          // report enabled
  unsigned int nCounter; // seconds counted
  unsigned int nMaxCnt;  // interval in seconds
} TextOutLogInfo;

#define ZU_MP_MAX_NAMES 63   // entries 0 to 62 hold names
#define ZU_MP_OTHER_INDEX 63 // bytes of blocks without a (recorded) name

namespace zu {
namespace mempool {
class PoolIndex;
}
}  // namespace zu

typedef struct struct_MemoryPool {
  MEMORY_BLOCK* pBlock;            // free list, sorted by size ascending
  unsigned int nTatolSize;         // cap on bytes in use
  unsigned int nPoolMaxSize;       // cap on bytes kept; wrap of the free sequence numbers
  unsigned int nGrowSize;          // allocation granule
  unsigned int nPoolNowSize;       // bytes kept
  unsigned int nNowUsedSize;       // bytes handed out
  unsigned int nNowNum;            // next free sequence number
  unsigned int nCallMallocCount;
  unsigned int nRealMallocCount;
  unsigned int nCallFreeCount;
  unsigned int nRealFreeCount;
  HZUMutex hMutex;
  MB_Info structMbInfo[64];
  int nMbInfoNum;
  MEMORY_BLOCK* pUsedMemHead;      // blocks in use, newest first
  TextOutLogInfo StatusTextOutInfo;
  TextOutLogInfo OverStepTextOutInfo;
  void* hMPThread;                 // monitor thread (HZUThread)
  zu::mempool::PoolIndex* pIndex;  // lookup structures over the two lists
} MEMORY_POOL;

#endif
