// Memory of a KNet object: receive buffers and blocks of sent bodies kept for reuse, and
// free memory given back to the system after large blocks were freed.

#include <malloc.h>
#include <stdlib.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "ZuLargeBlock.h"
#include "network/knet_linux/KNetDeps.h"
#include "network/knet_linux/SelectServer.h"

using zu::internal::LargeBlockAlloc;
using zu::internal::LargeBlockFree;
using zuknet::kClosedSocket;

namespace {
// Written bodies whose blocks are kept for reuse: from kSendKeepMin bytes on, up to the
// largest body each and kSendKeepBytes in all (four blocks of the largest size, as many as a
// stream of the largest bodies keeps in flight).
const unsigned long kSendKeepMin = 131072;
const unsigned long kSendKeepBlock = zuknet::kMaxBody;
const uint64_t kSendKeepBytes = 128ull << 20;
}  // namespace

namespace zuknet {
namespace {
// Shared by the workers of all objects: the allocator is one for the process.
std::atomic<int> g_largeFreed{0};
std::atomic<uint64_t> g_lastLargeFreeMs{0};
std::atomic<uint64_t> g_lastLookMs{0};
// Free memory is given back once no large block has been freed for this long: a stream of
// large bodies keeps reusing what the allocator holds, and only the end of a burst trims.
const uint64_t kQuietMs = 300;
}  // namespace

void NoteLargeFree(unsigned long nBytes) {
  if (nBytes < kLargeFree) return;
  g_lastLargeFreeMs.store(NowMs());
  g_largeFreed.store(1);
}

void ReturnFreeMemory() {
  // The allocator keeps freed blocks for its own reuse, and after a block of many megabytes
  // was freed it serves even larger ones from its heap: bursts of large bodies would leave
  // hundreds of megabytes resident for good. Blocks kept on purpose (the spare receive buffer,
  // the sent bodies kept for reuse) are not free and stay.
  const uint64_t now = NowMs();
  const uint64_t last = g_lastLargeFreeMs.load();
  if (now >= last && now - last < kQuietMs) return;  // a burst is still going on
  bool trim = g_largeFreed.load() != 0;
  if (!trim && now - g_lastLookMs.load() >= 1000) {
    g_lastLookMs.store(now);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33)) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    struct mallinfo2 mi = mallinfo2();
    trim = mi.fordblks > (static_cast<size_t>(4) << 20);
#endif
  }
  if (!trim) return;
  g_largeFreed.store(0);
  // Under a sanitizer the sanitizer's allocator holds the memory, and glibc's own allocator,
  // which it stands in for, must not be woken up by a trim.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  malloc_trim(0);
#endif
}

void AdviseLargeBlock(void* p, size_t n) {
#ifdef MADV_HUGEPAGE
  const uintptr_t kLarge = static_cast<uintptr_t>(2) << 20;
  if (p == nullptr || n < 2 * kLarge) return;
  uintptr_t from = (reinterpret_cast<uintptr_t>(p) + kLarge - 1) & ~(kLarge - 1);
  uintptr_t to = (reinterpret_cast<uintptr_t>(p) + n) & ~(kLarge - 1);
  // Only whole large pages inside the block; a system without them refuses, which is fine.
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}
}  // namespace zuknet

CIOCPBuffer* CSelectServer::AllocateBuffer(int nSize) {
  if (nSize < 1) return nullptr;
  {
    CZUAutoMutex g(m_FreeBufferListLock);
    if (nSize > zuknet::Settings().nKeepBufferMax && m_pSpareLarge != nullptr &&
        m_pSpareLarge->nBufferSize >= nSize) {
      CIOCPBuffer* b = m_pSpareLarge;
      m_pSpareLarge = nullptr;
      b->nLen = 0;
      b->nMaxLen = 0;
      return b;
    }
    for (auto it = m_FreeBufVector.begin(); it != m_FreeBufVector.end(); ++it) {
      if ((*it)->nBufferSize >= nSize) {
        CIOCPBuffer* b = *it;
        m_FreeBufVector.erase(it);
        m_nFreeBufferCount = static_cast<int>(m_FreeBufVector.size());
        m_nFreeBufferBytes -= static_cast<uint64_t>(b->nBufferSize);
        b->nLen = 0;
        b->nMaxLen = 0;
        return b;
      }
    }
  }
  // Blocks of 1 MiB and more are mapped on their own and go back to the system when freed.
  void* mem = LargeBlockAlloc(sizeof(CIOCPBuffer) + static_cast<size_t>(nSize));
  if (mem == nullptr) return nullptr;
  zuknet::AdviseLargeBlock(mem, sizeof(CIOCPBuffer) + static_cast<size_t>(nSize));
  CIOCPBuffer* b = static_cast<CIOCPBuffer*>(mem);
  b->sClient = kClosedSocket;
  b->buff = reinterpret_cast<char*>(b + 1);
  b->nLen = 0;
  b->nMaxLen = 0;
  b->nBufferSize = nSize;
  return b;
}

void CSelectServer::ReleaseBuffer(CIOCPBuffer* b) {
  if (b == nullptr) return;
  CZUAutoMutex g(m_FreeBufferListLock);
  if (std::find(m_FreeBufVector.begin(), m_FreeBufVector.end(), b) != m_FreeBufVector.end()) return;
  // Only modest buffers are worth keeping: a few bodies near the largest size would
  // otherwise hold hundreds of megabytes for good.
  if (b == m_pSpareLarge) return;
  if (b->nBufferSize > zuknet::Settings().nKeepBufferMax) {
    // The larger of the two stays as the spare.
    if (m_pSpareLarge != nullptr && m_pSpareLarge->nBufferSize >= b->nBufferSize) {
      zuknet::NoteLargeFree(static_cast<unsigned long>(b->nBufferSize));
      LargeBlockFree(b);
    } else {
      if (m_pSpareLarge != nullptr)
        zuknet::NoteLargeFree(static_cast<unsigned long>(m_pSpareLarge->nBufferSize));
      LargeBlockFree(m_pSpareLarge);
      m_pSpareLarge = b;
    }
    m_nSpareSinceMs = zuknet::NowMs();
    return;
  }
  // The buffers kept are bounded in number and in bytes together.
  if (static_cast<int>(m_FreeBufVector.size()) > m_nMaxFreeBuffers ||
      m_nFreeBufferBytes + static_cast<uint64_t>(b->nBufferSize) >
          zuknet::Settings().nKeepBuffersTotal) {
    LargeBlockFree(b);
    return;
  }
  b->nLen = 0;
  b->nMaxLen = 0;
  m_FreeBufVector.push_back(b);
  m_nFreeBufferCount = static_cast<int>(m_FreeBufVector.size());
  m_nFreeBufferBytes += static_cast<uint64_t>(b->nBufferSize);
}

void CSelectServer::FreeBuffers() {
  CZUAutoMutex g(m_FreeBufferListLock);
  for (CIOCPBuffer* b : m_FreeBufVector) LargeBlockFree(b);
  m_FreeBufVector.clear();
  m_nFreeBufferCount = 0;
  m_nFreeBufferBytes = 0;
  LargeBlockFree(m_pSpareLarge);
  m_pSpareLarge = nullptr;
  std::lock_guard<std::mutex> sg(m_sendBodiesLock);
  for (auto& b : m_sendBodies) LargeBlockFree(b.first);
  m_sendBodies.clear();
  m_nSendBodiesBytes = 0;
}

zuknet::SendBody CSelectServer::NewSendBody(unsigned long nLen) {
  const unsigned long want = nLen ? nLen : 1;
  char* p = nullptr;
  unsigned long cap = 0;
  if (want >= kSendKeepMin && want <= kSendKeepBlock) {
    std::lock_guard<std::mutex> g(m_sendBodiesLock);
    for (auto it = m_sendBodies.begin(); it != m_sendBodies.end(); ++it) {
      // A block at most twice the size asked for: small bodies do not tie up large blocks.
      if (it->second >= want && it->second / 2 <= want) {
        p = it->first;
        cap = it->second;
        m_nSendBodiesBytes -= it->second;
        m_sendBodies.erase(it);
        m_nSendBodiesUsedMs = zuknet::NowMs();
        break;
      }
    }
  }
  if (p == nullptr) {
    p = LargeBlockAlloc(want);
    if (p == nullptr) return zuknet::SendBody();
    zuknet::AdviseLargeBlock(p, want);
    cap = want;
  }
  try {
    return zuknet::SendBody(p, [this, cap](char* body) { RecycleSendBody(body, cap); });
  } catch (...) {  // no room for the count
    LargeBlockFree(p);
    return zuknet::SendBody();
  }
}

void CSelectServer::RecycleSendBody(char* body, unsigned long nCap) {
  if (body == nullptr) return;
  if (nCap < kSendKeepMin || nCap > kSendKeepBlock) {
    LargeBlockFree(body);
    zuknet::NoteLargeFree(nCap);
    return;
  }
  std::lock_guard<std::mutex> g(m_sendBodiesLock);
  // The oldest blocks make room: the sizes sent lately are the ones worth keeping.
  while (!m_sendBodies.empty() && m_nSendBodiesBytes + nCap > kSendKeepBytes) {
    LargeBlockFree(m_sendBodies.front().first);
    m_nSendBodiesBytes -= m_sendBodies.front().second;
    m_sendBodies.erase(m_sendBodies.begin());
  }
  m_sendBodies.emplace_back(body, nCap);
  m_nSendBodiesBytes += nCap;
  m_nSendBodiesUsedMs = zuknet::NowMs();
}

void CSelectServer::FreeIdleSpare() {
  {
    std::lock_guard<std::mutex> g(m_sendBodiesLock);
    const uint64_t now = zuknet::NowMs();
    if (!m_sendBodies.empty() && now >= m_nSendBodiesUsedMs &&
        now - m_nSendBodiesUsedMs >= static_cast<uint64_t>(zuknet::Settings().nSpareKeepMs)) {
      for (auto& b : m_sendBodies) LargeBlockFree(b.first);
      m_sendBodies.clear();
      zuknet::NoteLargeFree(static_cast<unsigned long>(m_nSendBodiesBytes));
      m_nSendBodiesBytes = 0;
    }
  }
  CZUAutoMutex g(m_FreeBufferListLock);
  if (m_pSpareLarge == nullptr) return;
  const uint64_t now = zuknet::NowMs();
  const uint64_t keep = static_cast<uint64_t>(zuknet::Settings().nSpareKeepMs);
  if (now >= m_nSpareSinceMs && now - m_nSpareSinceMs < keep) return;
  zuknet::NoteLargeFree(static_cast<unsigned long>(m_pSpareLarge->nBufferSize));
  LargeBlockFree(m_pSpareLarge);
  m_pSpareLarge = nullptr;
}
