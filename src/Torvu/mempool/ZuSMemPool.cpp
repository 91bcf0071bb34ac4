/*
 * Keeps returned char buffers in three lists by size and hands them out again before allocating
 * new ones. PopMem takes a buffer out of the pool, PushMem puts one back, and once more than 50 MB
 * is kept the whole stock is freed. One mutex guards the lists and the byte count.
 */
#include <limits.h>

#include "os/ZuMemPool.h"
#include "os/ZuSync.h"

namespace {
const int kSmallBelow = 2000;
const int kBigBelow = 102400;
const long long kKeepAtMost = 52428800;  // 50 MB
}  // namespace

CSMemPool::CSMemPool() : m_cs(zuCreateMutex()), m_nKeptBytes(0) {}

CSMemPool::~CSMemPool() {
  FreeAll();
  zuDestroyMutex(m_cs);
}

std::list<SMyMem>& CSMemPool::ListFor(int nSize) {
  if (nSize < kSmallBelow) return m_lsSmallMem;
  if (nSize < kBigBelow) return m_lsBigMem;
  return m_lsHugeMem;
}

char* CSMemPool::PopMem(int nSize, int& nRealSize) {
  if (nSize < 1) return NULL;
  {
    CZUAutoMutex lock(m_cs);
    std::list<SMyMem>& ls = ListFor(nSize);
    // First fit within one size class: a request for 1999 bytes allocates anew even when a
    // 2000-byte buffer is kept.
    for (std::list<SMyMem>::iterator it = ls.begin(); it != ls.end(); ++it) {
      if (it->nSize >= nSize) {
        char* p = it->pBuf;
        nRealSize = it->nSize;
        m_nKeptBytes -= it->nSize;
        ls.erase(it);
        return p;
      }
    }
  }
  char* p = new char[nSize];
  nRealSize = nSize;
  return p;
}

void CSMemPool::PushMem(char* pBuf, int nSize) {
  if (!pBuf) return;
  CZUAutoMutex lock(m_cs);
  SMyMem mem;
  mem.pBuf = pBuf;
  mem.nSize = nSize;
  ListFor(nSize).push_back(mem);
  m_nKeptBytes += nSize;
  // FreeAll locks m_cs again, so the mutex must let its owner lock it twice.
  if (m_nKeptBytes > kKeepAtMost) FreeAll();
}

int CSMemPool::GetMemPoolSize() {
  CZUAutoMutex lock(m_cs);
  return m_nKeptBytes > INT_MAX ? INT_MAX : static_cast<int>(m_nKeptBytes);
}

void CSMemPool::FreeAll() {
  CZUAutoMutex lock(m_cs);
  std::list<SMyMem>* lists[] = {&m_lsSmallMem, &m_lsBigMem, &m_lsHugeMem};
  for (std::list<SMyMem>* ls : lists) {
    for (const SMyMem& mem : *ls) delete[] mem.pBuf;
    ls->clear();
  }
  m_nKeptBytes = 0;
}

void CSMemPool::UnInit() { FreeAll(); }
