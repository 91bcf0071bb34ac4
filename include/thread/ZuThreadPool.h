#ifndef ZU_THREAD_ZUTHREADPOOL_H
#define ZU_THREAD_ZUTHREADPOOL_H

#include "os/ZuExport.h"

#ifdef __cplusplus
#include <deque>

#include "os/ZuSync.h"
#include "thread/ZuThread.h"
#else
#include <stdbool.h>
#endif

typedef void (*ThreadPoolFunCB)(void* puser, void* puser2);

// One queued task.
typedef struct tagWorker {
  ThreadPoolFunCB func;
  void* puser;
  void* puser2;
} worker_t;

ZU_BEGIN_C
// A pool of threadCount workers and a queue of at most maxTaskCount tasks, not started;
// NULL for negative counts or when memory runs out.
ZU_API void* zuThreadPoolCreate(int threadCount, int maxTaskCount);
// Ends the workers and deletes the pool; queued tasks are dropped. Null ignored. Like
// zuThreadPoolStop it cancels the workers: see "Forced stops" in thread/ZuThread.h.
ZU_API void zuThreadPoolDestory(void* handle);
// Starts every worker; true only if all started. false for a null handle.
ZU_API bool zuThreadPoolStart(void* handle);
// Cancels every running worker, busy or idle; queued tasks stay queued. A forced stop (see
// thread/ZuThread.h): a task that is running is unwound where it stands, keeps its locks,
// and ends the process when the cancellation lands in a destructor (a FILE closed by RAII).
// Stop the pool only when no task runs: wait for your tasks' own signal of completion and
// for zuThreadPoolGetCount to report none waiting.
ZU_API void zuThreadPoolStop(void* handle);
// Queues a task; false for a null handle or a null function, or when the queue is full.
ZU_API bool zuThreadPoolAddWork(void* handle, ThreadPoolFunCB funcb, void* puser1, void* puser2);
// Thread count, queue capacity, tasks taken so far and tasks waiting, into each non-null
// pointer; false for a null handle.
ZU_API bool zuThreadPoolGetCount(void* handle, int* pThreadCount, int* pMaxTaskCount,
                                 int* pDealTaskCount, int* pWaitTaskCount);
ZU_END_C

#ifdef __cplusplus
// Fixed number of workers over one FIFO. Idle workers look for work every 100 ms; they
// never look at their stop flag and end only by cancellation (Stop or destruction).
class ZU_API ZUThreadPool {
 public:
  ZUThreadPool(int threadCount, int maxTaskCount);
  // Ends the workers before the queue and its lock go away.
  ~ZUThreadPool();

  bool Start();
  // Cancels every worker (zuThreadPoolStop): a forced stop, see thread/ZuThread.h.
  void Stop();
  bool AddWork(ThreadPoolFunCB funcb, void* puser1, void* puser2);
  void GetCount(int* pThreadCount, int* pMaxTaskCount, int* pDealTaskCount, int* pWaitTaskCount);

 private:
  ZUThreadPool(const ZUThreadPool&) = delete;
  ZUThreadPool& operator=(const ZUThreadPool&) = delete;
  static void WorkerProc(PVOID pUserData);
  void Work();

  int m_thCount;
  int m_maxTaskCount;
  int m_nDaelTask;
  CZULock m_lock;
  CZUThread* m_pThArray;
  std::deque<tagWorker> m_taskQueue;
};
#endif

#endif
