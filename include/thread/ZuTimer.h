#ifndef ZU_THREAD_ZUTIMER_H
#define ZU_THREAD_ZUTIMER_H

#include "os/ZuExport.h"

#ifdef __cplusplus
#include <atomic>

#include "thread/ZuThread.h"
#else
#include <stdbool.h>
typedef void* PVOID;
#endif

// Timer callback: user data and the whole seconds elapsed since the last tick (0 for the
// begin-run call).
typedef void (*HighTimerProc)(void* pUserData, unsigned long elapsedSeconds);

ZU_BEGIN_C
ZU_API void* zuTimerCreate(void);
// Ends the timer (as zuTimerEnd) and deletes it; null ignored. A callback may destroy its own
// timer: the timer is freed at once and its thread ends when the callback returns. When the
// timer's callback is itself waiting, directly or through others, for the calling thread (two
// timers whose callbacks destroy or end each other), the destroy neither waits for it nor
// cancels it: the callback runs on to its end on a thread left behind (detached), which then
// ends on its own without touching the freed timer.
ZU_API void zuTimerDestory(void* handle);
// nPeriod in milliseconds, resolution one second (at least 1 s). false for a null handle,
// nPeriod below 1, a null callback, or while the timer runs.
ZU_API bool zuTimerBegin(void* handle, int nPeriod, HighTimerProc time_proc, PVOID pUserData);
// Stops the timer (its thread is given 10 s); false only for a null handle. A callback still
// running after 10 s is cancelled: a forced stop (see thread/ZuThread.h). Called from the
// callback of a timer that the ended timer's callback is itself ending (two timers that end
// each other), it does not wait: both stop as soon as their callbacks return, and the destroy
// collects them (see CZUThread::End and zuTimerDestory).
ZU_API bool zuTimerEnd(void* handle);
// Run once: the timer stops after its first tick. Takes effect at the next tick.
ZU_API void zuTimerSetRunOnce(void* handle, bool bRunOnce);
// Begin run: set before zuTimerBegin, the callback runs once at the start with elapsed 0.
ZU_API void zuTimerSetBeginRun(void* handle, bool bBeginRun);
ZU_END_C

#ifdef __cplusplus
// Periodic timer on its own thread, measured on the monotonic clock in whole seconds.
class ZU_API CZUTimer {
 public:
  CZUTimer();
  // zuTimerDestory: the same rules.
  ~CZUTimer();

  bool Begin(int nPeriod, HighTimerProc time_proc, PVOID pUserData);
  bool End();
  void SetRunOnce(bool bRunOnce);
  void SetBeginRun(bool bBeginRun);

 private:
  struct Wake;
  CZUTimer(const CZUTimer&) = delete;
  CZUTimer& operator=(const CZUTimer&) = delete;
  static void TimerProc(PVOID pUserData);
  void Run();

  std::atomic<int> m_bRunOnce;
  std::atomic<int> m_bBeginRun;
  HighTimerProc m_TimerCallback;
  CZUThread m_hTimerThread;
  std::atomic<int> m_bStopThread;
  int m_nPeriod;
  PVOID m_pUserData;
  Wake* m_pWake;  // lets End cut the one-second sleep short
};
#endif

#endif
