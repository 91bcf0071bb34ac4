#ifndef ZU_OS_ZUSYNC_H
#define ZU_OS_ZUSYNC_H

#include "os/ZuErr.h"
#include "os/ZuExport.h"

typedef void* HZUMutex;    // recursive mutex
typedef void* HZURWMutex;  // read/write lock, not recursive
typedef void* HZUEvent;    // auto-reset event; signals do not accumulate

ZU_BEGIN_C
ZU_API HZUMutex zuCreateMutex(void);
ZU_API void zuDestroyMutex(HZUMutex hMutex);
ZU_API void zuLockMutex(HZUMutex hMutex);
ZU_API void zuUnlockMutex(HZUMutex hMutex);

ZU_API HZURWMutex zuCreateRWMutex(void);
ZU_API void zuDestroyRWMutex(HZURWMutex hMutex);
ZU_API void zuLockRMutex(HZURWMutex hMutex);
ZU_API void zuLockWMutex(HZURWMutex hMutex);
ZU_API void zuUnlockRWMutex(HZURWMutex hMutex);

ZU_API HZUEvent zuCreateEvent(void);
ZU_API void zuDestroyEvent(HZUEvent hEvent);
ZU_API void zuWaitEvent(HZUEvent hEvent);
ZU_API ZuErr zuWaitTimeoutEvent(HZUEvent hEvent, unsigned int unTimeout);
ZU_API ZuErr zuSignalEvent(HZUEvent hEvent);
ZU_END_C

#ifdef __cplusplus
// A recursive lock owned for the object's lifetime.
class ZU_API CZULock {
 public:
  CZULock();
  ~CZULock();
  void Lock();
  void Unlock();

 private:
  CZULock(const CZULock&) = delete;
  CZULock& operator=(const CZULock&) = delete;
  void* m_pLock;
};

// Holds a CZULock from construction to destruction; the default form guards nothing.
class ZU_API CZUAutoLock {
 public:
  explicit CZUAutoLock(CZULock& lock);
  CZUAutoLock();
  ~CZUAutoLock();

 private:
  CZUAutoLock(const CZUAutoLock&) = delete;
  CZUAutoLock& operator=(const CZUAutoLock&) = delete;
  CZULock* m_pLock;
};

// Holds an HZUMutex from construction to destruction; a null handle is not locked. Every
// scoped lock of an HZUMutex in the family is this one.
class CZUAutoMutex {
 public:
  explicit CZUAutoMutex(HZUMutex hMutex) : m_hMutex(hMutex) {
    if (m_hMutex != nullptr) zuLockMutex(m_hMutex);
  }
  ~CZUAutoMutex() {
    if (m_hMutex != nullptr) zuUnlockMutex(m_hMutex);
  }

 private:
  CZUAutoMutex(const CZUAutoMutex&) = delete;
  CZUAutoMutex& operator=(const CZUAutoMutex&) = delete;
  HZUMutex m_hMutex;
};

// Takes an HZURWMutex for reading ('r') or writing ('w'); any other mode takes nothing.
class ZU_API CZUAutoRWLock {
 public:
  CZUAutoRWLock(void* hRWLock, char mode);
  ~CZUAutoRWLock();

 private:
  CZUAutoRWLock(const CZUAutoRWLock&) = delete;
  CZUAutoRWLock& operator=(const CZUAutoRWLock&) = delete;
  void* m_hRWLock;
  char m_mode;
};
#endif

#endif
