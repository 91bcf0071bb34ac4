// The transport's own threads: joinable POSIX threads with a cooperative stop flag.

#include <errno.h>
#include <pthread.h>
#include <stdio.h>

#include <atomic>
#include <new>

#include "network/ZuKNet.h"
#include "network/knet_linux/KNetDeps.h"
#include "thread/ZuThreadJoin.h"

namespace {

struct tagZuKNetThread {
  pthread_t* m_hThread;
  std::atomic<int> m_bStopThread;
  void* m_pUserData;
  zuKNetThreadProc m_Callback;
};

// After a thread missed its stop time it is cancelled; it then has this long to end.
const int kCancelGraceSec = 1;

// An exception out of the procedure ends the thread quietly; a cancellation unwinds on.
void RunProcedure(tagZuKNetThread* rec) {
  zu::thread::RunUnwindable([rec] { zuknet::CallGuarded([rec] { rec->m_Callback(rec->m_pUserData); }); });
}

void* ThreadMain(void* p) {
  int old = 0;
  pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &old);
  RunProcedure(static_cast<tagZuKNetThread*>(p));
  return nullptr;
}

bool TimedJoin(pthread_t t, int nSec) {
  return zu::thread::JoinWithin(t, static_cast<int64_t>(nSec) * 1000) == 0;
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
    zu::thread::CountForcedStop();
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
