// Fixed-element queue over a preallocated slot block. Free slots are kept in a min-heap, so a
// push takes the lowest-numbered free slot in logarithmic time.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <new>
#include <vector>

#include "types/ZuQueue.h"

namespace {

// The public record first, so the handle is its address.
struct QueueImpl {
  NetQueue q;
  // Distance in bytes from one slot to the next; set once in zuCreateQueue and needed for every
  // slot address.
  size_t stride;
  std::vector<unsigned> freeSlots;  // min-heap of free slot numbers
};

// Rounds header plus element up to the strictest basic alignment, so each slot header starts
// aligned. With an alignment of 16, a sum of 50 becomes (50 + 15) / 16 * 16 = 64.
size_t Stride(size_t elementSize) {
  const size_t a = alignof(max_align_t);
  return (sizeof(NetNodePool) + elementSize + a - 1) / a * a;
}

// Steps in bytes, not in NetNodePool units, because the element bytes follow each header and the
// compiler's own array indexing would ignore them.
NetNodePool* Slot(const QueueImpl* impl, unsigned n) {
  return reinterpret_cast<NetNodePool*>(reinterpret_cast<char*>(impl->q.queuePool) + n * impl->stride);
}

QueueImpl* Impl(QUEUEUEHANDLE h) { return static_cast<QueueImpl*>(h); }

// Unlinks a linked element node and frees its slot.
void Unlink(QueueImpl* impl, NetNode* node) {
  // The caller holds the mutex and passes an element, not the head or tail sentinel. The sentinels
  // guarantee that both neighbours exist, so no null checks are needed.
  NetQueue& q = impl->q;
  node->pPrev->pNext = node->pNext;
  node->pNext->pPrev = node->pPrev;
  node->pNext = node->pPrev = nullptr;
  Slot(impl, node->nNum)->nFlag = 0;
  // Cannot allocate, since zuCreateQueue reserved room for every slot number.
  impl->freeSlots.push_back(node->nNum);
  std::push_heap(impl->freeSlots.begin(), impl->freeSlots.end(), std::greater<unsigned>());
  --q.nNodeCount;
}

}  // namespace

// nQueueSize includes the two sentinel slots, so a queue created with 10 holds at most 8 elements.
QUEUEUEHANDLE zuCreateQueue(int nQueueSize, int nNodeStructSize) {
  if (nQueueSize < 2 || nNodeStructSize < 0) return nullptr;
  size_t stride = Stride(static_cast<size_t>(nNodeStructSize));
  uint64_t bytes = static_cast<uint64_t>(nQueueSize) * stride;
  // The product is formed in 64 bits, so it cannot wrap before this limit is tested.
  if (bytes > UINT32_MAX || bytes > SIZE_MAX) return nullptr;
  QueueImpl* impl = new (std::nothrow) QueueImpl();
  if (!impl) return nullptr;
  void* block = nullptr;
  if (posix_memalign(&block, alignof(max_align_t), static_cast<size_t>(bytes)) != 0) block = nullptr;
  impl->q.hMutex = block ? zuCreateMutex() : nullptr;
  bool ok = block && impl->q.hMutex;
  if (ok) {
    try {
      impl->freeSlots.reserve(nQueueSize);
    } catch (...) {
      ok = false;
    }
  }
  // Handles each partial failure: hMutex is null if it was not made, and free accepts a null
  // block.
  if (!ok) {
    if (impl->q.hMutex) zuDestroyMutex(impl->q.hMutex);
    free(block);
    delete impl;
    return nullptr;
  }
  memset(block, 0, static_cast<size_t>(bytes));
  impl->stride = stride;
  impl->q.nNodeStructSize = static_cast<unsigned>(nNodeStructSize);
  impl->q.nQueueSize = static_cast<unsigned>(nQueueSize);
  impl->q.queuePool = static_cast<NetNodePool*>(block);
  for (unsigned i = 0; i < static_cast<unsigned>(nQueueSize); ++i) {
    NetNodePool* s = Slot(impl, i);
    s->node.nNum = i;
    // An element's value lives in its own slot, right behind the header; the sentinels carry none.
    s->node.pValue = i < 2 ? nullptr : reinterpret_cast<char*>(s) + sizeof(NetNodePool);
    if (i >= 2) impl->freeSlots.push_back(i);  // ascending order is already a min-heap
  }
  NetNodePool* head = Slot(impl, 0);
  NetNodePool* tail = Slot(impl, 1);
  head->nFlag = tail->nFlag = 1;
  head->node.pNext = &tail->node;
  tail->node.pPrev = &head->node;
  impl->q.pHead = &head->node;
  impl->q.pTail = &tail->node;
  // Both sentinels are counted, so an empty queue reports 2, not 0.
  impl->q.nNodeCount = 2;
  return impl;
}

// Takes no lock, so no other thread may still be using the handle.
int zuDestroyQueue(QUEUEUEHANDLE hQueue) {
  if (!hQueue) return 0;
  QueueImpl* impl = Impl(hQueue);
  zuDestroyMutex(impl->q.hMutex);
  free(impl->q.queuePool);
  delete impl;
  return 1;
}

// Copies nNodeStructSize bytes from pNode, which must be at least that long. A full queue returns
// 0 at once instead of waiting.
int zuQueuePush(QUEUEUEHANDLE hQueue, void* pNode) {
  if (!hQueue || !pNode) return 0;
  QueueImpl* impl = Impl(hQueue);
  CZUAutoMutex g(impl->q.hMutex);
  if (impl->freeSlots.empty()) return 0;
  std::pop_heap(impl->freeSlots.begin(), impl->freeSlots.end(), std::greater<unsigned>());
  unsigned n = impl->freeSlots.back();
  impl->freeSlots.pop_back();
  NetNodePool* s = Slot(impl, n);
  s->nFlag = 1;
  NetNode* node = &s->node;
  memcpy(node->pValue, pNode, impl->q.nNodeStructSize);
  node->nDataLen = impl->q.nNodeStructSize;
  NetNode* tail = impl->q.pTail;
  node->pPrev = tail->pPrev;
  node->pNext = tail;
  // Must precede the next line, which overwrites the tail's link to the old last node.
  tail->pPrev->pNext = node;
  tail->pPrev = node;
  ++impl->q.nNodeCount;
  return 1;
}

int zuQueuePop(QUEUEUEHANDLE hQueue, void* pNodeOut) {
  if (!hQueue || !pNodeOut) return 0;
  QueueImpl* impl = Impl(hQueue);
  CZUAutoMutex g(impl->q.hMutex);
  NetNode* first = impl->q.pHead->pNext;
  if (first == impl->q.pTail) return 0;
  memcpy(pNodeOut, first->pValue, first->nDataLen);
  Unlink(impl, first);
  return 1;
}

// Takes out the second element and leaves the first in place: from A, B, C it copies B and keeps
// A, C. With fewer than two elements it returns 0.
int zuQueueRemoveNode(QUEUEUEHANDLE hQueue, void* pValue) {
  if (!hQueue || !pValue) return 0;
  QueueImpl* impl = Impl(hQueue);
  CZUAutoMutex g(impl->q.hMutex);
  NetNode* first = impl->q.pHead->pNext;
  if (first == impl->q.pTail || first->pNext == impl->q.pTail) return 0;
  NetNode* second = first->pNext;
  memcpy(pValue, second->pValue, second->nDataLen);
  Unlink(impl, second);
  return 1;
}

int zuClearQueueAllNode(QUEUEUEHANDLE hQueue) {
  if (!hQueue) return 0;
  QueueImpl* impl = Impl(hQueue);
  CZUAutoMutex g(impl->q.hMutex);
  while (impl->q.pTail->pPrev != impl->q.pHead) Unlink(impl, impl->q.pTail->pPrev);
  return 1;
}

int zuGetQueueNodeCount(QUEUEUEHANDLE hQueue) {
  if (!hQueue) return 0;
  QueueImpl* impl = Impl(hQueue);
  CZUAutoMutex g(impl->q.hMutex);
  return static_cast<int>(impl->q.nNodeCount);
}

int zuGetQueueSize(QUEUEUEHANDLE hQueue) {
  if (!hQueue) return 0;
  QueueImpl* impl = Impl(hQueue);
  CZUAutoMutex g(impl->q.hMutex);
  return static_cast<int>(impl->q.nQueueSize);
}

// A null handle reports both empty here and full in zuQueueIsFull.
int zuQueueIsEmpty(QUEUEUEHANDLE hQueue) {
  if (!hQueue) return 1;
  return zuGetQueueNodeCount(hQueue) < 3 ? 1 : 0;
}

// Count and size are read under separate locks. The size never changes after creation, but the
// count may, so the answer is only a snapshot.
int zuQueueIsFull(QUEUEUEHANDLE hQueue) {
  if (!hQueue) return 1;
  return zuGetQueueNodeCount(hQueue) >= zuGetQueueSize(hQueue) ? 1 : 0;
}
