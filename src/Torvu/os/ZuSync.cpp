/*
 * Puts mutexes, read-write locks and events behind opaque handles over pthread, with scope classes
 * that release in their destructors what they locked. Mutexes, event locks and CZULock all come
 * from NewRecursiveMutex, so a thread may lock one again if it unlocks it as often. The mutex and
 * event functions abort on a null handle, while the read-write lock functions ignore it. An event
 * holds at most one pending signal, and a successful wait uses it up.
 */
#include "os/ZuSync.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>

#include <new>

#include "ZuInternal.h"
#include "os/ZuAssert.h"

namespace {

// Returns nullptr when memory runs out and leaves the reaction to the caller: the create functions
// abort, while CZULock keeps the null.
pthread_mutex_t* NewRecursiveMutex() {
  pthread_mutex_t* mutex = new (std::nothrow) pthread_mutex_t;
  if (mutex != nullptr) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  return mutex;
}

// Event record: condition variable, recursive inner mutex, signal state 0 or 1.
// The condition variable waits on the monotonic clock, so setting the calendar clock
// neither stretches nor cuts a timed wait.
struct ZuEvent {
  pthread_cond_t* cond;
  HZUMutex mutex;
  // Read and changed only with the mutex held. A signal sent before anyone waits is kept here
  // until a wait takes it.
  int count;
};

}  // namespace

HZUMutex zuCreateMutex(void) {
  pthread_mutex_t* mutex = NewRecursiveMutex();
  ZU_ASSERT_TEXT(mutex != nullptr, "mutex != __null");
  return mutex;
}

// The mutex must be unlocked and no longer wanted by any thread.
void zuDestroyMutex(HZUMutex hMutex) {
  ZU_ASSERT_TEXT(hMutex != nullptr, "hMutex != __null");
  pthread_mutex_t* mutex = static_cast<pthread_mutex_t*>(hMutex);
  pthread_mutex_destroy(mutex);
  delete mutex;
}

void zuLockMutex(HZUMutex hMutex) {
  ZU_ASSERT_TEXT(hMutex != nullptr, "hMutex != __null");
  pthread_mutex_lock(static_cast<pthread_mutex_t*>(hMutex));
}

void zuUnlockMutex(HZUMutex hMutex) {
  ZU_ASSERT_TEXT(hMutex != nullptr, "hMutex != __null");
  pthread_mutex_unlock(static_cast<pthread_mutex_t*>(hMutex));
}

// Reports failure with nullptr instead of aborting. Unlike the mutexes here, this lock is not
// recursive: a thread holding it for writing must not take it again.
HZURWMutex zuCreateRWMutex(void) {
  pthread_rwlock_t* lock = new (std::nothrow) pthread_rwlock_t;
  if (lock == nullptr) return nullptr;
  if (pthread_rwlock_init(lock, nullptr) != 0) {
    delete lock;
    return nullptr;
  }
  return lock;
}

void zuDestroyRWMutex(HZURWMutex hMutex) {
  if (hMutex == nullptr) return;
  pthread_rwlock_t* lock = static_cast<pthread_rwlock_t*>(hMutex);
  pthread_rwlock_destroy(lock);
  delete lock;
}

void zuLockRMutex(HZURWMutex hMutex) {
  if (hMutex != nullptr) pthread_rwlock_rdlock(static_cast<pthread_rwlock_t*>(hMutex));
}

void zuLockWMutex(HZURWMutex hMutex) {
  if (hMutex != nullptr) pthread_rwlock_wrlock(static_cast<pthread_rwlock_t*>(hMutex));
}

void zuUnlockRWMutex(HZURWMutex hMutex) {
  if (hMutex != nullptr) pthread_rwlock_unlock(static_cast<pthread_rwlock_t*>(hMutex));
}

HZUEvent zuCreateEvent(void) {
  ZuEvent* event = new (std::nothrow) ZuEvent;
  ZU_ASSERT_TEXT(event != nullptr, "event != __null");
  event->cond = new (std::nothrow) pthread_cond_t;
  ZU_ASSERT_TEXT(event->cond != nullptr, "event->cond != __null");
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // Must match the clock behind MonotonicDeadline, because pthread_cond_timedwait compares the
  // deadline with this clock.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(event->cond, &attr);
  pthread_condattr_destroy(&attr);
  event->mutex = NewRecursiveMutex();
  ZU_ASSERT_TEXT(event->mutex != nullptr, "event->mutex != __null");
  event->count = 0;
  return event;
}

// No thread may still be waiting on the event or about to signal it, since lock, condition
// variable and record all go away here.
void zuDestroyEvent(HZUEvent hEvent) {
  ZU_ASSERT_TEXT(hEvent != nullptr, "hEvent != __null");
  ZuEvent* event = static_cast<ZuEvent*>(hEvent);
  zuDestroyMutex(event->mutex);
  pthread_cond_destroy(event->cond);
  delete event->cond;
  delete event;
}

void zuWaitEvent(HZUEvent hEvent) {
  ZU_ASSERT_TEXT(hEvent != nullptr, "hEvent != __null");
  ZuEvent* event = static_cast<ZuEvent*>(hEvent);
  pthread_mutex_t* mutex = static_cast<pthread_mutex_t*>(event->mutex);
  pthread_mutex_lock(mutex);
  while (event->count < 1) pthread_cond_wait(event->cond, mutex);
  // Takes the signal, so one zuSignalEvent releases one wait. The loop above is needed because a
  // condition wait can also wake without a signal.
  event->count--;
  pthread_mutex_unlock(mutex);
}

// The deadline is a fixed point in time, so early wake-ups do not lengthen the wait. A pending
// signal is taken at once, whatever the time-out.
ZuErr zuWaitTimeoutEvent(HZUEvent hEvent, unsigned int unTimeout) {
  ZU_ASSERT_TEXT(hEvent != nullptr, "hEvent != __null");
  ZuEvent* event = static_cast<ZuEvent*>(hEvent);
  pthread_mutex_t* mutex = static_cast<pthread_mutex_t*>(event->mutex);

  // Deadline: now (with its fraction) plus the time-out, on the monotonic clock.
  struct timespec deadline = zu::internal::MonotonicDeadline(unTimeout);

  ZuErr result = ZU_ErrSuccess;
  pthread_mutex_lock(mutex);
  while (event->count < 1) {
    if (pthread_cond_timedwait(event->cond, mutex, &deadline) == ETIMEDOUT) {
      // A signal that raced the time-out still wins.
      if (event->count < 1) {
        result = ZU_ErrTimeOut;
        // Raised only to leave the loop; the decrement after it brings the count from 1 back to 0,
        // so a time-out leaves no signal behind.
        event->count++;
      }
    }
  }
  event->count--;
  pthread_mutex_unlock(mutex);
  return result;
}

ZuErr zuSignalEvent(HZUEvent hEvent) {
  ZU_ASSERT_TEXT(hEvent != nullptr, "hEvent != __null");
  ZuEvent* event = static_cast<ZuEvent*>(hEvent);
  pthread_mutex_t* mutex = static_cast<pthread_mutex_t*>(event->mutex);
  pthread_mutex_lock(mutex);
  // Signals do not add up: three calls before a wait leave the count at 1 and release a single
  // wait.
  if (event->count < 1) {
    event->count++;
    pthread_cond_signal(event->cond);
  }
  pthread_mutex_unlock(mutex);
  return ZU_ErrSuccess;
}

CZULock::CZULock() : m_pLock(NewRecursiveMutex()) {}

CZULock::~CZULock() {
  if (m_pLock != nullptr) {
    pthread_mutex_t* mutex = static_cast<pthread_mutex_t*>(m_pLock);
    pthread_mutex_destroy(mutex);
    delete mutex;
    m_pLock = nullptr;
  }
}

void CZULock::Lock() {
  // If the constructor got no mutex, Lock and Unlock both do nothing.
  if (m_pLock != nullptr) pthread_mutex_lock(static_cast<pthread_mutex_t*>(m_pLock));
}

void CZULock::Unlock() {
  if (m_pLock != nullptr) pthread_mutex_unlock(static_cast<pthread_mutex_t*>(m_pLock));
}

// Keeps only the address, so the lock must outlive this object.
CZUAutoLock::CZUAutoLock(CZULock& lock) : m_pLock(&lock) { lock.Lock(); }

CZUAutoLock::CZUAutoLock() : m_pLock(nullptr) {}

CZUAutoLock::~CZUAutoLock() {
  if (m_pLock != nullptr) m_pLock->Unlock();
}

// Mode 'r' locks for reading and 'w' for writing; any other letter locks nothing.
CZUAutoRWLock::CZUAutoRWLock(void* hRWLock, char mode) : m_hRWLock(hRWLock), m_mode(mode) {
  if (m_hRWLock == nullptr) return;
  if (m_mode == 'r') {
    zuLockRMutex(m_hRWLock);
  } else if (m_mode == 'w') {
    zuLockWMutex(m_hRWLock);
  }
}

CZUAutoRWLock::~CZUAutoRWLock() {
  // Repeats the constructor's conditions, so only a lock that was requested there is released.
  if (m_hRWLock != nullptr && (m_mode == 'r' || m_mode == 'w')) zuUnlockRWMutex(m_hRWLock);
}
