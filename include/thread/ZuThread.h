#ifndef ZU_THREAD_ZUTHREAD_H
#define ZU_THREAD_ZUTHREAD_H

#include "os/ZuErr.h"
#include "os/ZuExport.h"
#include "os/ZuTypes.h"

#ifdef __cplusplus
#include <atomic>
#endif

// Plain thread handle. The procedure polls zuThreadIsStop; zuThreadEnd asks it to stop,
// waits up to the given seconds and then ends it with SIGQUIT. The first zuThreadBegin
// installs a process-wide SIGQUIT handler that ends the receiving thread, so from then on
// SIGQUIT no longer ends the process.
typedef void (*zuThreadProc)(void* pUserData);
typedef void* HZUThread;

ZU_BEGIN_C
// NULL when time_proc is null or the thread cannot be created. nPriority is ignored.
ZU_API HZUThread zuThreadBegin(zuThreadProc time_proc, void* pUserData, unsigned int nPriority);
// Sets the stop flag, waits nWaitSec seconds for the thread (-1: without limit), forces it
// with SIGQUIT after that, and frees the handle. 2 for a null handle or nWaitSec below -1
// (handle kept), 18 when the thread had to be forced or the join failed, else 0.
// Called by the thread on its own handle it only sets the flag, detaches and frees.
ZU_API ZuErr zuThreadEnd(HZUThread hThread, int nWaitSec);
// The stop flag (0 or 1); 2 for a null handle.
ZU_API int zuThreadIsStop(HZUThread hThread);
ZU_END_C

#ifdef __cplusplus
typedef void* PVOID;
typedef void* HANDLE_THREAD;
typedef void (*ThreadProc)(PVOID pUserData);

class CZUTimer;

// Thread object with cooperative stop: End sets the stop flag, joins for the given seconds
// and then cancels the thread (cancellation is deferred: it takes effect at sleeps, waits
// and IsStop). Thread bodies that catch(...) must rethrow abi::__forced_unwind.
class ZU_API CZUThread {
 public:
  CZUThread();
  // End(0): a still running thread is cancelled at once.
  ~CZUThread();

  // false for a null procedure, or while the previous thread of this object still runs
  // (a finished one is joined first). Prints "Thread: create failed: ..." on failure.
  bool Begin(ThreadProc ThreadProc, PVOID pUserData);
  // Stops the thread (see above) and forgets it; prints nothing when no thread runs.
  // Called from the object's own thread it sets the flag and detaches. Always true.
  bool End(long nWaitSec);
  // The stop flag; also a cancellation point of the calling thread.
  int IsStop();
  int GetStop();

  ThreadProc m_Callback;
  HANDLE_THREAD m_hThread;  // POSIX thread id; 0 when no thread is recorded
  PVOID m_pUserData;
  std::atomic<int> m_bStopThread;

 private:
  friend class CZUTimer;
  CZUThread(const CZUThread&) = delete;
  CZUThread& operator=(const CZUThread&) = delete;
  // true while the recorded thread runs; a finished one is joined and forgotten.
  bool Running();
  static void* Main(void* arg);

  std::atomic<int> m_bBodyDone;  // the procedure has returned; the thread only exits
};
#endif

#endif
