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
//
// Forced stops. zuThreadEnd (SIGQUIT after its wait), CZUThread::End (cancellation after its
// timed join, also from the destructor) and the thread pool's Stop and destruction (which
// cancel every worker, busy or idle) end a thread that has not returned by itself. That is a
// last resort, not a way to stop a thread:
//   - the thread is unwound wherever it stands. Locks it holds stay held, memory it owns is
//     lost, and a C library lock taken at that moment (inside malloc, rand, printf, ...) is
//     never released, so later calls of that function in any thread block for ever;
//   - a stop that lands in a destructor or another noexcept frame ends the whole process
//     (std::terminate, "terminate called without an active exception"); cancellation lands
//     at sleeps, waits, file closes and the other cancellation points, which destructors reach;
//   - SIGQUIT lands anywhere, even between two instructions of a destructor.
// So give a thread a body that polls its stop flag (zuThreadIsStop, CZUThread::IsStop) and
// waits in steps shorter than the wait you give the stop, and keep callbacks that run on the
// family's threads short: every thread the libraries start themselves stops within its wait
// as long as the application's callbacks return, and is then never forced (a connect to a
// server that never answers is given up when its thread is asked to stop). The one exception
// is the database manager's probe of a server that stopped answering in the middle of a
// statement, which UnInit cancels after 10 s (database/ZuVdoManager.h).
// zuThreadForcedStops counts the forced stops of the process.
typedef void (*zuThreadProc)(void* pUserData);
typedef void* HZUThread;

ZU_BEGIN_C
// NULL when time_proc is null or the thread cannot be created. nPriority is ignored.
ZU_API HZUThread zuThreadBegin(zuThreadProc time_proc, void* pUserData, unsigned int nPriority);
// Sets the stop flag, waits nWaitSec seconds for the thread (-1: without limit), forces it
// with SIGQUIT after that (see "Forced stops" above), and frees the handle. 2 for a null handle or nWaitSec below -1
// (handle kept), 18 when the thread had to be forced or the join failed, else 0.
// Called by the thread on its own handle it only sets the flag, detaches and frees.
ZU_API ZuErr zuThreadEnd(HZUThread hThread, int nWaitSec);
// The stop flag (0 or 1); 2 for a null handle.
ZU_API int zuThreadIsStop(HZUThread hThread);
// Threads forced so far in this process: SIGQUIT sent by zuThreadEnd, cancellations by
// CZUThread::End (and so by the thread pool and timers), KNet threads cancelled past their
// stop time. Stays 0 in a program whose threads all stop by themselves.
ZU_API unsigned long zuThreadForcedStops(void);
ZU_END_C

#ifdef __cplusplus
typedef void* PVOID;
typedef void* HANDLE_THREAD;
typedef void (*ThreadProc)(PVOID pUserData);

class CZUTimer;

// Thread object with cooperative stop: End sets the stop flag, joins for the given seconds
// and then cancels the thread (cancellation is deferred: it takes effect at sleeps, waits
// and IsStop). Thread bodies that catch(...) must rethrow abi::__forced_unwind. A cancelled
// thread keeps its locks and ends the process when the cancellation lands in a destructor:
// see "Forced stops" above.
class ZU_API CZUThread {
 public:
  CZUThread();
  // End(0): a still running thread is cancelled at once (a forced stop). End the thread
  // with a wait it can keep before the object goes. A thread found waiting, directly or
  // through others, for the destroying thread (see End) is not waited for: it is left behind,
  // detached, with the cancellation pending, and ends on its own; the library's code on it no
  // longer touches the object.
  ~CZUThread();

  // false for a null procedure, or while the previous thread of this object still runs
  // (a finished one is joined first). Prints "Thread: create failed: ..." on failure.
  bool Begin(ThreadProc ThreadProc, PVOID pUserData);
  // Stops the thread (see above) and forgets it; prints nothing when no thread runs. A thread
  // still running after nWaitSec seconds is cancelled: a forced stop, see above.
  // Called from the object's own thread it sets the flag and detaches. Always true.
  // The wait is given up at once when the thread is found waiting in an End, directly or
  // through others, for the calling thread (a circle no wait can end): the flag stays set, the
  // thread is neither cancelled nor forgotten, and a later End or Begin joins it once it has
  // returned; the destructor joins it or leaves it behind (see ~CZUThread). Only one End joins
  // a thread; one that another End is stopping right now is left to it. No End or Begin ever
  // joins a thread that was joined already.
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
  // Joins the recorded thread, or, while it runs application code (a timer's callback, a
  // pool's task, a procedure), detaches it and leaves it behind: either way the library no
  // longer touches this object from it. Never waits for application code.
  void Collect();
  static void* Main(void* arg);

  std::atomic<int> m_bBodyDone;  // the procedure has returned; the thread only exits
};
#endif

#endif
