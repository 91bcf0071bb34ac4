// The transport's own threads: joinable POSIX threads with a cooperative stop flag.

#include <cxxabi.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <time.h>

#include <atomic>
#include <new>

#include "network/ZuKNet.h"

namespace {

struct tagZuKNetThread {
  pthread_t* m_hThread;
  std::atomic<int> m_bStopThread;
  void* m_pUserData;
  zuKNetThreadProc m_Callback;
};

// After a thread missed its stop time it is cancelled; it then has this long to end.
const int kCancelGraceSec = 1;

void* ThreadMain(void* p) {
  tagZuKNetThread* rec = static_cast<tagZuKNetThread*>(p);
  int old = 0;
  pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &old);
  try {
    rec->m_Callback(rec->m_pUserData);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
  }
  return nullptr;
}

bool TimedJoin(pthread_t t, int nSec) {
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += nSec;
  for (;;) {
    int r = pthread_timedjoin_np(t, nullptr, &deadline);
    if (r == 0) return true;
    if (r != EINTR) return false;
  }
}

}  // namespace

HZUKNetThread zuKNetThreadBegin(zuKNetThreadProc time_proc, void* pUserData, unsigned int nPriority) {
  (void)nPriority;
  if (time_proc == nullptr) return nullptr;
  tagZuKNetThread* rec = new (std::nothrow) tagZuKNetThread;
  pthread_t* tid = new (std::nothrow) pthread_t;
  if (rec == nullptr || tid == nullptr) {
    delete rec;
    delete tid;
    printf("Create Thread Failed In KnetThread\n");
    return nullptr;
  }
  rec->m_hThread = tid;
  rec->m_bStopThread.store(0);
  rec->m_pUserData = pUserData;
  rec->m_Callback = time_proc;
  if (pthread_create(tid, nullptr, ThreadMain, rec) != 0) {
    delete tid;
    delete rec;
    printf("Create Thread Failed In KnetThread\n");
    return nullptr;
  }
  printf("Create Thread Sucess In KnetThread\n");
  return rec;
}

ZuErr zuKNetThreadEnd(HZUKNetThread hThread, int nWaitSec) {
  if (hThread == nullptr || nWaitSec < 0) return ZU_ErrParamerErr;
  tagZuKNetThread* rec = static_cast<tagZuKNetThread*>(hThread);
  if (rec->m_hThread == nullptr) {
    delete rec;
    return ZU_ErrSuccess;
  }
  rec->m_bStopThread.store(1);
  pthread_t t = *rec->m_hThread;
  if (!TimedJoin(t, nWaitSec)) {
    // It did not stop by itself: cancel it at its next cancellation point.
    pthread_cancel(t);
    if (!TimedJoin(t, kCancelGraceSec)) {
      pthread_detach(t);
      delete rec->m_hThread;
      rec->m_hThread = nullptr;
      return ZU_ErrTimeOut;
    }
  }
  delete rec->m_hThread;
  delete rec;
  return ZU_ErrSuccess;
}

int zuKNetThreadIsStop(HZUKNetThread hThread) {
  if (hThread == nullptr) return 0;
  return static_cast<tagZuKNetThread*>(hThread)->m_bStopThread.load() ? 1 : 0;
}
