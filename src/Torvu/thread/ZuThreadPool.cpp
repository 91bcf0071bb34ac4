/*
 * Runs queued callbacks on a fixed set of CZUThread workers, behind functions that take an opaque
 * handle. AddWork appends to a bounded queue, and each worker takes the oldest entry under m_lock,
 * then calls it with the lock released. Around the call the worker lets go of the pool and claims
 * it again, since a callback may stop or destroy the pool. Stop ends the workers but keeps the
 * queue, so waiting tasks remain for a later Start.
 */
#include "thread/ZuThreadPool.h"

#include <pthread.h>
#include <unistd.h>

#include <new>

#include "thread/ZuThreadJoin.h"

ZUThreadPool::ZUThreadPool(int threadCount, int maxTaskCount)
    : m_thCount(threadCount > 0 ? threadCount : 0),
      m_maxTaskCount(maxTaskCount > 0 ? maxTaskCount : 0),
      m_nDaelTask(0),
      m_pThArray(new CZUThread[m_thCount]) {}

ZUThreadPool::~ZUThreadPool() {
  // The workers use the queue and its lock: end them first.
  Stop();
  delete[] m_pThArray;
}

// Begin refuses a worker that still runs, so a second Start returns false while the running
// workers carry on. A partial failure stops none of those already started.
bool ZUThreadPool::Start() {
  bool all = true;
  for (int i = 0; i < m_thCount; ++i) {
    if (!m_pThArray[i].Begin(WorkerProc, this)) all = false;
  }
  return all;
}

void ZUThreadPool::Stop() {
  for (int i = 0; i < m_thCount; ++i) {
    // End(0) cancels a worker that is still running and joins it; the worker goes at a
    // cancellation point, such as the usleep or pthread_testcancel in Work.
    if (m_pThArray[i].m_bStopThread.load() == 0) m_pThArray[i].End(0);
  }
}

bool ZUThreadPool::AddWork(ThreadPoolFunCB funcb, void* puser1, void* puser2) {
  if (funcb == nullptr) return false;
  CZUAutoLock guard(m_lock);
  // Only waiting tasks count: with a limit of 2 and 4 busy workers, 2 more tasks fit.
  if (static_cast<int>(m_taskQueue.size()) >= m_maxTaskCount) return false;
  try {
    m_taskQueue.push_back(tagWorker{funcb, puser1, puser2});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void ZUThreadPool::GetCount(int* pThreadCount, int* pMaxTaskCount, int* pDealTaskCount,
                            int* pWaitTaskCount) {
  CZUAutoLock guard(m_lock);
  if (pThreadCount != nullptr) *pThreadCount = m_thCount;
  if (pMaxTaskCount != nullptr) *pMaxTaskCount = m_maxTaskCount;
  if (pDealTaskCount != nullptr) *pDealTaskCount = m_nDaelTask;
  if (pWaitTaskCount != nullptr) *pWaitTaskCount = static_cast<int>(m_taskQueue.size());
}

void ZUThreadPool::WorkerProc(PVOID pUserData) { static_cast<ZUThreadPool*>(pUserData)->Work(); }

void ZUThreadPool::Work() {
  if (!zu::thread::UseOwnObject()) return;
  for (;;) {
    tagWorker task = {nullptr, nullptr, nullptr};
    {
      CZUAutoLock guard(m_lock);
      if (!m_taskQueue.empty()) {
        // Copied out under the lock, so the callback runs without it and may itself call AddWork.
        task = m_taskQueue.front();
        m_taskQueue.pop_front();
        ++m_nDaelTask;
      }
    }
    if (task.func != nullptr) {
      zu::thread::LetGoOwnObject();
      task.func(task.puser, task.puser2);
      // The task stopped or destroyed its own pool, or the pool was destroyed while the task
      // waited for the destroying thread: this worker is on its own now.
      if (!zu::thread::UseOwnObject()) return;
      // A stream of tasks without cancellation points must not keep Stop waiting.
      pthread_testcancel();
    } else {
      // Idle workers poll, so a new task may wait about 100 ms before one picks it up.
      usleep(100 * 1000);
    }
  }
}

void* zuThreadPoolCreate(int threadCount, int maxTaskCount) {
  // Negative counts are refused here, although the constructor would turn them into 0.
  if (threadCount < 0 || maxTaskCount < 0) return nullptr;
  try {
    return new ZUThreadPool(threadCount, maxTaskCount);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void zuThreadPoolDestory(void* handle) { delete static_cast<ZUThreadPool*>(handle); }

bool zuThreadPoolStart(void* handle) {
  if (handle == nullptr) return false;
  return static_cast<ZUThreadPool*>(handle)->Start();
}

void zuThreadPoolStop(void* handle) {
  if (handle != nullptr) static_cast<ZUThreadPool*>(handle)->Stop();
}

bool zuThreadPoolAddWork(void* handle, ThreadPoolFunCB funcb, void* puser1, void* puser2) {
  if (handle == nullptr) return false;
  return static_cast<ZUThreadPool*>(handle)->AddWork(funcb, puser1, puser2);
}

bool zuThreadPoolGetCount(void* handle, int* pThreadCount, int* pMaxTaskCount,
                          int* pDealTaskCount, int* pWaitTaskCount) {
  if (handle == nullptr) return false;
  static_cast<ZUThreadPool*>(handle)->GetCount(pThreadCount, pMaxTaskCount, pDealTaskCount,
                                               pWaitTaskCount);
  return true;
}
