// Byte ring buffer.

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "types/ZuQueue.h"

namespace {

// A mutex-guarded byte FIFO kept in one heap block of maxCount bytes, one more than the requested
// capacity, so that front == rear can only mean empty. Push copies in at rear and pop copies out
// from front, in up to two pieces around the end of the block, and both hold the mutex while they
// do it. Held relies on its caller holding that mutex: with maxCount 8, front 6 and rear 2 it
// gives (2 - 6 + 8) % 8 = 4.
int Held(const CQueue* q) {
  return static_cast<int>((static_cast<int64_t>(q->rear) - q->front + q->maxCount) % q->maxCount);
}

}  // namespace

HZUCQueue zuCqCreate(const int nQueueSize) {
  // INT32_MAX is refused because maxCount is the size plus one and would overflow.
  if (nQueueSize < 0 || nQueueSize == INT32_MAX) return nullptr;
  CQueue* q = static_cast<CQueue*>(calloc(1, sizeof(CQueue)));
  if (!q) return nullptr;
  q->base = static_cast<QElemType*>(malloc(static_cast<size_t>(nQueueSize) + 1));
  q->hMutex = zuCreateMutex();
  if (!q->base || !q->hMutex) {
    if (q->hMutex) zuDestroyMutex(q->hMutex);
    free(q->base);
    free(q);
    return nullptr;
  }
  q->maxCount = nQueueSize + 1;
  return q;
}

// Takes no lock, so the caller must have ended all other use of the handle.
ZuErr zuCqDestory(HZUCQueue hQueue) {
  if (!hQueue) return ZU_ErrNullReturn;
  zuDestroyMutex(hQueue->hMutex);
  free(hQueue->base);
  free(hQueue);
  return ZU_ErrSuccess;
}

ZuErr zuCqClear(HZUCQueue hQueue) {
  if (!hQueue) return ZU_ErrNullReturn;
  CZUAutoMutex g(hQueue->hMutex);
  hQueue->front = hQueue->rear = 0;
  return ZU_ErrSuccess;
}

ZuErr zuCqPushData(HZUCQueue hQueue, void* pBuf, const int len) {
  if (!hQueue) return ZU_ErrNullReturn;
  if (len < 0 || !pBuf) return ZU_ErrParamerErr;
  if (len == 0) return ZU_ErrSuccess;
  CZUAutoMutex g(hQueue->hMutex);
  CQueue* q = hQueue;
  // All or nothing: with maxCount 8 and 4 bytes held, 3 more fit and 4 are refused.
  if (static_cast<int64_t>(len) + Held(q) >= q->maxCount) return ZU_ErrFULL;
  const char* src = static_cast<const char*>(pBuf);
  // With maxCount 8, rear 6 and len 4, two bytes go to the end, two to the start, and rear becomes
  // 2.
  int first = q->maxCount - q->rear;
  if (first > len) first = len;
  memcpy(q->base + q->rear, src, first);
  memcpy(q->base, src + first, len - first);
  q->rear = static_cast<int>((static_cast<int64_t>(q->rear) + len) % q->maxCount);
  return ZU_ErrSuccess;
}

ZuErr zuCqPopData(HZUCQueue hQueue, void* pBuf, int* len) {
  if (!hQueue) return ZU_ErrNullReturn;
  if (!pBuf || !len) return ZU_ErrParamerErr;
  if (*len < 1) return ZU_ErrNullReturn;
  CZUAutoMutex g(hQueue->hMutex);
  CQueue* q = hQueue;
  int n = Held(q);
  if (n == 0) {
    *len = 0;
    return Zu_ErrEmpty;
  }
  if (n > *len) n = *len;
  char* dst = static_cast<char*>(pBuf);
  int first = q->maxCount - q->front;
  if (first > n) first = n;
  memcpy(dst, q->base + q->front, first);
  memcpy(dst + first, q->base, n - first);
  q->front = static_cast<int>((static_cast<int64_t>(q->front) + n) % q->maxCount);
  *len = n;
  return ZU_ErrSuccess;
}

int zuCqIsQueueFull(HZUCQueue hQueue) {
  if (!hQueue) return 0;
  CZUAutoMutex g(hQueue->hMutex);
  return (static_cast<int64_t>(hQueue->rear) + 1) % hQueue->maxCount == hQueue->front ? 1 : 0;
}

int zuCqIsQueueEmpty(HZUCQueue hQueue) {
  if (!hQueue) return 0;
  CZUAutoMutex g(hQueue->hMutex);
  return hQueue->rear == hQueue->front ? 1 : 0;
}

int zuCqGetQueueLength(HZUCQueue hQueue) {
  if (!hQueue) return 0;
  CZUAutoMutex g(hQueue->hMutex);
  return Held(hQueue);
}

int zuCqGetQueueSize(HZUCQueue hQueue) {
  if (!hQueue) return 0;
  CZUAutoMutex g(hQueue->hMutex);
  return hQueue->maxCount - 1;
}
