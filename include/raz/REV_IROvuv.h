#ifndef ZU_RAZ_REV_IROVUV_H
#define ZU_RAZ_REV_IROVUV_H

#include <pthread.h>

#include "os/ZuExport.h"

// The SDK's read/write lock: many readers or one writer; not recursive.
class REV_IROvuvImpl {
 public:
  REV_IROvuvImpl();
  virtual ~REV_IROvuvImpl();
  pthread_rwlock_t m_lock;
};

class ZU_API REV_IROvuv {
 public:
  REV_IROvuv();
  virtual ~REV_IROvuv();
  int ReadLock();
  int WriteLock();
  void ReadUnLock();
  void WriteUnLock();

 private:
  REV_IROvuv(const REV_IROvuv&) = delete;
  REV_IROvuv& operator=(const REV_IROvuv&) = delete;
  REV_IROvuvImpl* m_pLock;
};

#endif
