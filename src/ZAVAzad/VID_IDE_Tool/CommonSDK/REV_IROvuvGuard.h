/*
 * Scope guards that take the lock in the constructor and release it in the destructor, so an early
 * return or an exception also releases it.
 */
#ifndef ZU_MESCA_COMMONSDK_REV_IROVUVGUARD_H
#define ZU_MESCA_COMMONSDK_REV_IROVUVGUARD_H

#include "raz/REV_IROvuv.h"

// Holds the SDK's read/write lock for a scope, for reading or for writing.
class REV_IROvuvReadGuard {
 public:
  explicit REV_IROvuvReadGuard(REV_IROvuv& lock) : m_lock(lock) { m_lock.ReadLock(); }
  ~REV_IROvuvReadGuard() { m_lock.ReadUnLock(); }
  REV_IROvuvReadGuard(const REV_IROvuvReadGuard&) = delete;
  REV_IROvuvReadGuard& operator=(const REV_IROvuvReadGuard&) = delete;

 private:
  // Held by reference: the lock must outlive the guard. Copying is deleted because a copy would
  // unlock a second time.
  REV_IROvuv& m_lock;
};

class REV_IROvuvWriteGuard {
 public:
  explicit REV_IROvuvWriteGuard(REV_IROvuv& lock) : m_lock(lock) { m_lock.WriteLock(); }
  ~REV_IROvuvWriteGuard() { m_lock.WriteUnLock(); }
  REV_IROvuvWriteGuard(const REV_IROvuvWriteGuard&) = delete;
  REV_IROvuvWriteGuard& operator=(const REV_IROvuvWriteGuard&) = delete;

 private:
  REV_IROvuv& m_lock;
};

#endif
