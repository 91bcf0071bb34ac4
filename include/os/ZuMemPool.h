#ifndef ZU_OS_ZUMEMPOOL_H
#define ZU_OS_ZUMEMPOOL_H

// Three memory services:
//  - the guarded pool (HMEMPOOL, zuMp*): blocks with a bookkeeping header and guard words,
//    returned blocks kept for reuse within byte caps, bytes counted per user name, reports
//    through zuTextOut from a monitor thread;
//  - the global memory facade (zuMem*): a zero-filling allocation with a size cap;
//  - the buffer recycler CSMemPool, which keeps returned byte buffers in three size classes.

#include <stddef.h>

#include "os/ZuExport.h"
#include "os/ZuSync.h"

typedef void* HMEMPOOL;

// Bytes of bookkeeping in front of every pool block: 224 on 32-bit targets, 240 on 64-bit
// ones (user blocks stay 16-byte aligned). A 4-byte rear guard follows the bytes asked for.
#define ZU_MP_HEADER_SIZE ((216 + 2 * sizeof(void*) + 15) & ~(size_t)15)
#define ZU_MP_GUARD_SIZE 4
// Guard word in front of and behind the caller's bytes; mark of a block handed out.
#define ZU_MP_GUARD_WORD 0x12ABCDEFu
#define ZU_MP_INUSE_MARK 0xFF0102FFu
// zuMemMalloc refuses requests above this many bytes.
#define ZU_MEM_MAX_ALLOC 524288000u

ZU_BEGIN_C
// Global memory facade.
ZU_API int zuMemInit(unsigned int nTatolSize, unsigned int nFreeSize, unsigned int nGrowSize);
ZU_API void zuMemUnInit(void);
ZU_API void* zuMemMalloc(unsigned int nWantSize, const char* pUserName, const char* pUserInfo);
ZU_API void zuMemFree(void* pBuf);
ZU_API void zuMemBeginPrintInfo(unsigned int nIntervalTime);
ZU_API void zuMemEndPrintInfo(void);
ZU_API void zuMemBeginTestOverStep(unsigned int nIntervalTime);
ZU_API void zuMemEndTestOverStep(void);
ZU_API void zuMemSetTatolSize(unsigned int nTatolSize);
ZU_API void zuMemSetFreeSize(unsigned int nFreeSize);
ZU_API void zuMemSetGrowSize(unsigned int nGrowSize);

// Guarded pool. nTatolSize caps the bytes handed out, nPoolMaxSize the bytes kept for
// reuse; every block size is a multiple of nGrowSize (0 is refused: NULL).
ZU_API HMEMPOOL zuMpCreate(unsigned int nTatolSize, unsigned int nPoolMaxSize,
                           unsigned int nGrowSize);
ZU_API void zuMpDestroy(HMEMPOOL hMem);
// nWantSize usable bytes, or NULL (null pool, size 0, cap reached, out of memory).
ZU_API void* zuMpMalloc(HMEMPOOL hMem, unsigned int nWantSize, const char* pUserName,
                        const char* pUserInfo);
// Takes a block back. A pointer the pool did not hand out, or one already returned, is
// reported and leaves the pool unchanged.
ZU_API void zuMpFree(HMEMPOOL hMem, void* pBuf);
ZU_API void zuMpBeginTextOutMpStatus(HMEMPOOL hMem, unsigned int nIntervalTime);
ZU_API void zuMpEndTextOutMpStatus(HMEMPOOL hMem);
ZU_API void zuMpBeginTextOutMemOverStep(HMEMPOOL hMem, unsigned int nIntervalTime);
ZU_API void zuMpEndTextOutMemOverStep(HMEMPOOL hMem);
ZU_API void zuMpsetTatolSize(HMEMPOOL hMem, unsigned int nTatolSize);
ZU_API void zuMpsetPoolMaxSize(HMEMPOOL hMem, unsigned int nPoolMaxSize);
ZU_API void zuMpsetGrowSize(HMEMPOOL hMem, unsigned int nGrowSize);
ZU_END_C

#ifdef __cplusplus
#include <list>

// A buffer and its size, as kept by the buffer recyclers.
struct SMyMem {
  SMyMem() : pBuf(0), nSize(0) {}
  ~SMyMem() {}
  char* pBuf;
  int nSize;
};

// Keeps returned char-array buffers for reuse: small below 2,000 bytes, big below 102,400,
// huge from 102,400. Holding more than 50 MB in all releases everything.
class ZU_API CSMemPool {
 public:
  CSMemPool();
  ~CSMemPool();

  // A buffer of at least nSize bytes (the first kept one of nSize's class that fits, else a
  // new one); its size in nRealSize. NULL for nSize below 1.
  char* PopMem(int nSize, int& nRealSize);
  // Keeps a buffer of nSize bytes (allocated with new char[]); null is ignored.
  void PushMem(char* pBuf, int nSize);
  // Bytes kept in all three lists.
  int GetMemPoolSize();
  // Releases every kept buffer.
  void FreeAll();
  void UnInit();

 private:
  CSMemPool(const CSMemPool&) = delete;
  CSMemPool& operator=(const CSMemPool&) = delete;
  std::list<SMyMem>& ListFor(int nSize);

  std::list<SMyMem> m_lsHugeMem;
  std::list<SMyMem> m_lsBigMem;
  std::list<SMyMem> m_lsSmallMem;
  HZUMutex m_cs;
  long long m_nKeptBytes;  // sum of the sizes in the three lists
};
#endif

#endif
