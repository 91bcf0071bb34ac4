// Object pool: returned objects are kept (last in, first out) up to the capacity; the
// caller's callbacks make and delete objects outside the pool's lock.

#include <stdlib.h>

#include "types/ZuQueue.h"

// Keeps idle objects as a stack of pointers guarded by a mutex, where index is both the number
// stored and the next free position. Put pushes while there is room and get pops the newest; on a
// full or empty stack they fall back on the delete or create callback after releasing the lock.
HOBJPOOL zuObjPoolCreate(ZuObjPool_NewElement pNewFunc, ZuObjPool_DeleteElement pDelFunc, int size,
                         void* pParam) {
  if (size < 0) return nullptr;
  ZUPool* pool = static_cast<ZUPool*>(calloc(1, sizeof(ZUPool)));
  if (!pool) return nullptr;
  // A size of 0 still allocates one pointer, because calloc may return null for zero bytes and
  // that would look like a failure.
  pool->p = static_cast<void**>(calloc(size > 0 ? size : 1, sizeof(void*)));
  pool->hMutex = pool->p ? zuCreateMutex() : nullptr;
  if (!pool->hMutex) {
    free(pool->p);
    free(pool);
    return nullptr;
  }
  pool->pNew = pNewFunc;
  pool->pDelete = pDelFunc;
  pool->pParam = pParam;
  pool->size = size;
  return pool;
}

// Deletes only the objects still stored; those handed out stay with their holders.
void zuObjPoolDestroy(HOBJPOOL hPool) {
  if (!hPool) return;
  ZUPool* pool = static_cast<ZUPool*>(hPool);
  {
    CZUAutoMutex g(pool->hMutex);
    if (pool->pDelete)
      while (pool->index > 0) pool->pDelete(pool->p[--pool->index]);
  }
  zuDestroyMutex(pool->hMutex);
  free(pool->p);
  free(pool);
}

void* zuObjPoolGet(HOBJPOOL hPool) {
  if (!hPool) return nullptr;
  ZUPool* pool = static_cast<ZUPool*>(hPool);
  ZuObjPool_NewElement make;
  void* param;
  {
    CZUAutoMutex g(pool->hMutex);
    if (pool->index > 0) return pool->p[--pool->index];
    make = pool->pNew;
    param = pool->pParam;
  }
  return make ? make(param) : nullptr;
}

int zuObjPoolPut(HOBJPOOL hPool, void* pElement) {
  if (!hPool || !pElement) return 0;
  ZUPool* pool = static_cast<ZUPool*>(hPool);
  ZuObjPool_DeleteElement del;
  {
    CZUAutoMutex g(pool->hMutex);
    if (pool->index < pool->size) {
      pool->p[pool->index++] = pElement;
      return 1;
    }
    del = pool->pDelete;
  }
  return del ? del(pElement) : 0;
}
