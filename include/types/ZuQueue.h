#ifndef ZU_TYPES_ZUQUEUE_H
#define ZU_TYPES_ZUQUEUE_H

// Three thread-safe containers, each guarded by its own mutex:
//  - a byte ring buffer (HZUCQueue, zuCq*): pushes are all or nothing;
//  - a queue of fixed-size elements in a preallocated slot block (QUEUEUEHANDLE): slots 0
//    and 1 are the head and tail sentinels, so a queue of n slots holds n - 2 elements;
//  - an object pool (HOBJPOOL) that keeps returned objects for reuse and makes and deletes
//    them through the caller's callbacks, called outside the pool's lock (except in
//    zuObjPoolDestroy).

#include "os/ZuErr.h"
#include "os/ZuExport.h"
#include "os/ZuSync.h"

typedef char QElemType;

// Ring buffer: holds at most maxCount - 1 bytes; front == rear means empty.
typedef struct tagCQueue {
  QElemType* base;
  int front;
  int rear;
  int maxCount;
  HZUMutex hMutex;
} CQueue;
typedef CQueue* HZUCQueue;

// A linked element of the fixed-element queue. pValue points at the slot's element bytes
// (null for the sentinels).
typedef struct tagNetNode {
  unsigned int nNum;
  unsigned int nDataLen;
  char* pValue;
  struct tagNetNode* pNext;
  struct tagNetNode* pPrev;
} NetNode;

// One slot: the node, the in-use flag, then the element's bytes at sizeof(NetNodePool).
// Slots lie sizeof(NetNodePool) + element size bytes apart, rounded up to a multiple of
// alignof(max_align_t).
typedef struct tagNetNodePool {
  NetNode node;
  int nFlag;
} NetNodePool;

typedef struct tagNetQueue {
  HZUMutex hMutex;
  unsigned int nNodeStructSize;
  unsigned int nQueueSize;
  unsigned int nNodeCount;  // elements + the two sentinels
  NetNodePool* queuePool;
  NetNode* pHead;
  NetNode* pTail;
} NetQueue;
typedef void* QUEUEUEHANDLE;

typedef void* (*ZuObjPool_NewElement)(void* pParam);
typedef int (*ZuObjPool_DeleteElement)(void* element);

typedef struct _ZUPool {
  ZuObjPool_NewElement pNew;
  ZuObjPool_DeleteElement pDelete;
  void* pParam;
  int size;   // capacity
  int index;  // objects kept
  void** p;
  HZUMutex hMutex;
} ZUPool;
typedef void* HOBJPOOL;

ZU_BEGIN_C
// Ring buffer. Null handles: 1 (ZU_ErrNullReturn) from the ZuErr operations, 0 from the others.
// NULL for a negative size or when memory cannot be had.
ZU_API HZUCQueue zuCqCreate(const int nQueueSize);
ZU_API ZuErr zuCqDestory(HZUCQueue hQueue);
ZU_API ZuErr zuCqClear(HZUCQueue hQueue);
// ZU_ErrFULL (nothing copied) unless all len bytes fit; ZU_ErrParamerErr for a null buffer or
// a negative length.
ZU_API ZuErr zuCqPushData(HZUCQueue hQueue, void* pBuf, const int len);
// Takes up to *len bytes; *len becomes the count taken. Zu_ErrEmpty (and *len 0) when nothing
// is held; ZU_ErrNullReturn when *len < 1; ZU_ErrParamerErr for null pointers.
ZU_API ZuErr zuCqPopData(HZUCQueue hQueue, void* pBuf, int* len);
ZU_API int zuCqIsQueueFull(HZUCQueue hQueue);
ZU_API int zuCqIsQueueEmpty(HZUCQueue hQueue);
ZU_API int zuCqGetQueueLength(HZUCQueue hQueue);
ZU_API int zuCqGetQueueSize(HZUCQueue hQueue);

// Fixed-element queue. NULL for fewer than 2 slots, a negative element size, a block that
// does not fit 32 bits, or no memory.
ZU_API QUEUEUEHANDLE zuCreateQueue(int nQueueSize, int nNodeStructSize);
ZU_API int zuDestroyQueue(QUEUEUEHANDLE hQueue);
// Copies the element into the lowest free slot, last in line: 1; 0 when full or null.
ZU_API int zuQueuePush(QUEUEUEHANDLE hQueue, void* pNode);
// Copies out and removes the first element: 1; 0 when empty or null.
ZU_API int zuQueuePop(QUEUEUEHANDLE hQueue, void* pNodeOut);
// Copies out and removes the second element: 1; 0 (queue unchanged) with fewer than two.
ZU_API int zuQueueRemoveNode(QUEUEUEHANDLE hQueue, void* pValue);
ZU_API int zuClearQueueAllNode(QUEUEUEHANDLE hQueue);
ZU_API int zuGetQueueNodeCount(QUEUEUEHANDLE hQueue);
ZU_API int zuGetQueueSize(QUEUEUEHANDLE hQueue);
ZU_API int zuQueueIsEmpty(QUEUEUEHANDLE hQueue);  // 1 also for a null handle
ZU_API int zuQueueIsFull(QUEUEUEHANDLE hQueue);   // 1 also for a null handle

// Object pool. NULL for a negative size or no memory.
ZU_API HOBJPOOL zuObjPoolCreate(ZuObjPool_NewElement pNewFunc, ZuObjPool_DeleteElement pDelFunc,
                                int size, void* pParam);
// Hands every kept object to the delete callback (newest first, under the lock) and frees
// the pool; without a delete callback the kept objects are left to the caller.
ZU_API void zuObjPoolDestroy(HOBJPOOL hPool);
// The newest kept object, else a new one from the callback (NULL without one).
ZU_API void* zuObjPoolGet(HOBJPOOL hPool);
// Keeps the object (1) while there is room, else hands it to the delete callback and returns
// its result (0 without one). 0 for a null handle or element.
ZU_API int zuObjPoolPut(HOBJPOOL hPool, void* pElement);
ZU_END_C

#endif
