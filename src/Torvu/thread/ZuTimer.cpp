#include "thread/ZuTimer.h"

#include <pthread.h>
#include <time.h>

#include <new>

#include "ZuInternal.h"
#include "thread/ZuThreadJoin.h"

// Mutex and monotonic condition variable: the timer sleeps on them between ticks, so End
// wakes it at once.
struct CZUTimer::Wake {
  pthread_mutex_t mutex;
  pthread_cond_t cond;

  Wake() {
    pthread_mutex_init(&mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&cond, &attr);
    pthread_condattr_destroy(&attr);
  }
  ~Wake() {
    pthread_cond_destroy(&cond);
    pthread_mutex_destroy(&mutex);
  }
};

namespace {

// Unlocks on every way out, cancellation included (the wait re-takes the mutex first).
struct MutexHold {
  explicit MutexHold(pthread_mutex_t* m) : m_mutex(m) { pthread_mutex_lock(m_mutex); }
  ~MutexHold() { pthread_mutex_unlock(m_mutex); }
  pthread_mutex_t* m_mutex;
};

// Calls the application's callback. false when the timer is not to be touched any more: the
// callback ended or destroyed it, or a destruction that could not wait for this thread (the
// callback waited for the destroying thread) freed it meanwhile.
bool CallOut(HighTimerProc callback, PVOID pUserData, unsigned long elapsed) {
  zu::thread::LetGoOwnObject();
  callback(pUserData, elapsed);
  return zu::thread::UseOwnObject();
}

}  // namespace

CZUTimer::CZUTimer()
    : m_bRunOnce(0),
      m_bBeginRun(0),
      m_TimerCallback(nullptr),
      m_bStopThread(0),
      m_nPeriod(0),
      m_pUserData(nullptr),
      m_pWake(new Wake) {}

CZUTimer::~CZUTimer() {
  End();
  // An End that found the thread waiting for this one left it running: it is joined here, or
  // left behind while its callback runs, before the timer and its sleep are freed.
  m_hTimerThread.Collect();
  delete m_pWake;
}

bool CZUTimer::Begin(int nPeriod, HighTimerProc time_proc, PVOID pUserData) {
  if (nPeriod < 1 || time_proc == nullptr) return false;
  // The running loop reads these fields: leave them alone while it runs.
  if (m_hTimerThread.Running()) return false;
  m_TimerCallback = time_proc;
  m_pUserData = pUserData;
  m_nPeriod = nPeriod / 1000 > 0 ? nPeriod / 1000 : 1;
  m_bStopThread.store(0);
  return m_hTimerThread.Begin(TimerProc, this);
}

bool CZUTimer::End() {
  m_bStopThread.store(1);
  {
    MutexHold hold(&m_pWake->mutex);
    pthread_cond_broadcast(&m_pWake->cond);
  }
  m_hTimerThread.End(10);
  return true;
}

void CZUTimer::SetRunOnce(bool bRunOnce) { m_bRunOnce.store(bRunOnce ? 1 : 0); }

void CZUTimer::SetBeginRun(bool bBeginRun) { m_bBeginRun.store(bBeginRun ? 1 : 0); }

void CZUTimer::TimerProc(PVOID pUserData) {
  if (!zu::thread::UseOwnObject()) return;  // destroyed before the thread got here
  static_cast<CZUTimer*>(pUserData)->Run();
}

void CZUTimer::Run() {
  if (m_bBeginRun.load()) {
    if (!CallOut(m_TimerCallback, m_pUserData, 0)) return;
  }
  unsigned long last = static_cast<unsigned long>(zu::internal::NowMs() / 1000);
  while (m_bStopThread.load() == 0) {
    unsigned long now = static_cast<unsigned long>(zu::internal::NowMs() / 1000);
    unsigned long elapsed = now - last;
    if (elapsed >= static_cast<unsigned long>(m_nPeriod)) {
      if (!CallOut(m_TimerCallback, m_pUserData, elapsed)) return;
      if (m_bRunOnce.load()) break;
      last = now;
    } else {
      MutexHold hold(&m_pWake->mutex);
      if (m_bStopThread.load() != 0) break;
      struct timespec deadline = zu::internal::MonotonicDeadline(1000);
      pthread_cond_timedwait(&m_pWake->cond, &m_pWake->mutex, &deadline);
    }
  }
}

void* zuTimerCreate(void) {
  try {
    return new CZUTimer;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void zuTimerDestory(void* handle) { delete static_cast<CZUTimer*>(handle); }

bool zuTimerBegin(void* handle, int nPeriod, HighTimerProc time_proc, PVOID pUserData) {
  if (handle == nullptr) return false;
  return static_cast<CZUTimer*>(handle)->Begin(nPeriod, time_proc, pUserData);
}

bool zuTimerEnd(void* handle) {
  if (handle == nullptr) return false;
  return static_cast<CZUTimer*>(handle)->End();
}

void zuTimerSetRunOnce(void* handle, bool bRunOnce) {
  if (handle != nullptr) static_cast<CZUTimer*>(handle)->SetRunOnce(bRunOnce);
}

void zuTimerSetBeginRun(void* handle, bool bBeginRun) {
  if (handle != nullptr) static_cast<CZUTimer*>(handle)->SetBeginRun(bBeginRun);
}
