#ifndef ZU_OS_ZUMUTEXGUARD_H
#define ZU_OS_ZUMUTEXGUARD_H

// Holds an HZUMutex for a scope (internal to libtorvu).

#include "os/ZuSync.h"

namespace zu {

class CMutexGuard {
 public:
  explicit CMutexGuard(HZUMutex h) : m_h(h) { zuLockMutex(m_h); }
  ~CMutexGuard() { zuUnlockMutex(m_h); }
  CMutexGuard(const CMutexGuard&) = delete;
  CMutexGuard& operator=(const CMutexGuard&) = delete;

 private:
  HZUMutex m_h;
};

}  // namespace zu

#endif
