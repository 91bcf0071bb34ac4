#ifndef ZU_COMMON_ZULARGEBLOCK_H
#define ZU_COMMON_ZULARGEBLOCK_H

// Blocks for message bodies that go back to the system when they are freed.
//
// The allocator keeps what is freed for its own reuse, in arenas of the thread that freed it,
// and after a large block was freed it raises the size from which it maps blocks directly: a
// few bodies of tens of megabytes then leave that much resident for good, whatever is trimmed.
// A block of kLargeBlockMin bytes or more is therefore mapped on its own and unmapped when it
// is freed; smaller ones come from the allocator. Every block carries its size in front of it,
// so LargeBlockFree knows which way it came. A transfer of many large frames may keep the
// blocks of its frames for its next ones (LargeBlockReuse), and large messages that come and
// go one after another keep a few for a moment (LargeBlockAllocReused).

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>

#include <memory>
#include <mutex>
#include <vector>

namespace zu {
namespace internal {

const size_t kLargeBlockMin = static_cast<size_t>(1) << 20;
const size_t kLargeBlockHead = 16;  // keeps the data aligned as malloc's
// The head: the mapped (or allocated) size, then whether the block may be kept for reuse
// outside transfers (it came from LargeBlockAllocReused).
inline size_t& LargeBlockSize(char* base) noexcept { return *reinterpret_cast<size_t*>(base); }
inline size_t& LargeBlockReusable(char* base) noexcept {
  return *reinterpret_cast<size_t*>(base + sizeof(size_t));
}

// A block of at least n bytes (n 0 gives a block of 1), or NULL.
inline char* LargeBlockAlloc(size_t n) noexcept {
  if (n == 0) n = 1;
  if (n > SIZE_MAX - kLargeBlockHead - 4096) return nullptr;
  const size_t total = n + kLargeBlockHead;
  void* base;
  if (total >= kLargeBlockMin) {
    base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
  } else {
    base = malloc(total);
    if (base == nullptr) return nullptr;
  }
  LargeBlockSize(static_cast<char*>(base)) = total;
  LargeBlockReusable(static_cast<char*>(base)) = 0;
  return static_cast<char*>(base) + kLargeBlockHead;
}

// Large blocks freed while a transfer runs (a LargeBlockReuse lives), kept for the next frames
// of the transfer instead of being unmapped and mapped again: at most kLargeBlockKept blocks and
// kLargeBlockKeptBytes bytes. Each library has its own; it is emptied when the last transfer
// ends. Its lock is a leaf.
//
// Outside transfers, blocks of LargeBlockAllocReused are kept too, at most kLargeBlockIdleKept
// and kLargeBlockIdleKeptBytes: without them a synchronous request of a megabyte maps a fresh
// block and faults in every page of it at each hop, ten times the time of the request on a
// virtual machine. They are unmapped once none has been kept or taken for kLargeBlockIdleMs,
// found by the next use or by LargeBlockDropIdle, which the threads that wait for messages call.
const size_t kLargeBlockKept = 8;
const size_t kLargeBlockKeptBytes = static_cast<size_t>(64) << 20;
const size_t kLargeBlockIdleKept = 4;
const size_t kLargeBlockIdleKeptBytes = static_cast<size_t>(8) << 20;
const uint64_t kLargeBlockIdleMs = 1000;

struct LargeBlockKept {
  LargeBlockKept() { bases.reserve(kLargeBlockKept); }
  std::mutex lock;
  int transfers = 0;
  size_t bytes = 0;
  uint64_t lastUseMs = 0;
  std::vector<char*> bases;  // each block's mapped size is in its head
};

inline uint64_t LargeBlockNowMs() noexcept {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Moves every kept block to out (room for kLargeBlockKept) when no transfer runs and, unless
// all, none was kept or taken for kLargeBlockIdleMs; the number moved.
inline size_t LargeBlockTakeIdleLocked(LargeBlockKept& kept, bool all, char** out) noexcept {
  if (kept.transfers > 0 || kept.bases.empty()) return 0;
  if (!all && LargeBlockNowMs() - kept.lastUseMs < kLargeBlockIdleMs) return 0;
  const size_t n = kept.bases.size();
  for (size_t i = 0; i < n; ++i) out[i] = kept.bases[i];
  kept.bases.clear();
  kept.bytes = 0;
  return n;
}

inline void LargeBlockUnmap(char* const* bases, size_t n) noexcept {
  for (size_t i = 0; i < n; ++i) munmap(bases[i], LargeBlockSize(bases[i]));
}

inline LargeBlockKept& TheLargeBlockKept() {
  static LargeBlockKept* kept = new LargeBlockKept();  // never destroyed: used until exit
  return *kept;
}

// Frees a block of LargeBlockAlloc (NULL is ignored): a large one is unmapped at once, or kept
// for reuse while a transfer runs.
inline void LargeBlockFree(void* p) noexcept {
  if (p == nullptr) return;
  char* base = static_cast<char*>(p) - kLargeBlockHead;
  const size_t total = LargeBlockSize(base);
  if (total < kLargeBlockMin) {
    free(base);
    return;
  }
  char* idle[kLargeBlockKept];
  size_t idleCount = 0;
  bool keep = false;
  {
    LargeBlockKept& kept = TheLargeBlockKept();
    std::lock_guard<std::mutex> g(kept.lock);
    idleCount = LargeBlockTakeIdleLocked(kept, false, idle);
    const bool transfer = kept.transfers > 0;
    if ((transfer || LargeBlockReusable(base) != 0) &&
        kept.bases.size() < (transfer ? kLargeBlockKept : kLargeBlockIdleKept) &&
        kept.bytes + total <= (transfer ? kLargeBlockKeptBytes : kLargeBlockIdleKeptBytes)) {
      kept.bases.push_back(base);  // within the room reserved
      kept.bytes += total;
      kept.lastUseMs = LargeBlockNowMs();
      keep = true;
    }
  }
  LargeBlockUnmap(idle, idleCount);
  if (!keep) munmap(base, total);
}

// Unmaps the blocks kept outside transfers once they have been idle for kLargeBlockIdleMs, or
// at once with all (a service that stops).
inline void LargeBlockDropIdle(bool all = false) noexcept {
  char* idle[kLargeBlockKept];
  size_t idleCount;
  {
    LargeBlockKept& kept = TheLargeBlockKept();
    std::lock_guard<std::mutex> g(kept.lock);
    idleCount = LargeBlockTakeIdleLocked(kept, all, idle);
  }
  LargeBlockUnmap(idle, idleCount);
}

// As LargeBlockAlloc, but a large block may be one kept from an earlier frame or message: its
// bytes are then not zero. Fresh large blocks are mapped in steps of 64 KiB so that frames of
// about one size fit each other's blocks.
inline char* LargeBlockAllocReused(size_t n) noexcept {
  if (n == 0) n = 1;
  if (n > SIZE_MAX - kLargeBlockHead - 65536) return nullptr;
  const size_t total = n + kLargeBlockHead;
  if (total < kLargeBlockMin) return LargeBlockAlloc(n);
  {
    LargeBlockKept& kept = TheLargeBlockKept();
    std::lock_guard<std::mutex> g(kept.lock);
    for (size_t i = 0; i < kept.bases.size(); ++i) {
      char* base = kept.bases[i];
      const size_t size = LargeBlockSize(base);
      if (size < total || size - total > total / 4 + 65536) continue;
      kept.bases[i] = kept.bases.back();
      kept.bases.pop_back();
      kept.bytes -= size;
      kept.lastUseMs = LargeBlockNowMs();
      return base + kLargeBlockHead;
    }
  }
  const size_t mapped = (total + 65535) & ~static_cast<size_t>(65535);
  void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  LargeBlockSize(static_cast<char*>(base)) = mapped;
  LargeBlockReusable(static_cast<char*>(base)) = 1;
  return static_cast<char*>(base) + kLargeBlockHead;
}

// While one lives, large blocks freed are kept for reuse (see LargeBlockKept); when the last
// one ends, the kept blocks are unmapped.
class LargeBlockReuse {
 public:
  LargeBlockReuse() noexcept {
    LargeBlockKept& kept = TheLargeBlockKept();
    std::lock_guard<std::mutex> g(kept.lock);
    ++kept.transfers;
  }
  ~LargeBlockReuse() {
    char* drop[kLargeBlockKept];
    size_t count;
    {
      LargeBlockKept& kept = TheLargeBlockKept();
      std::lock_guard<std::mutex> g(kept.lock);
      if (--kept.transfers > 0) return;
      count = LargeBlockTakeIdleLocked(kept, true, drop);
    }
    LargeBlockUnmap(drop, count);
  }
  LargeBlockReuse(const LargeBlockReuse&) = delete;
  LargeBlockReuse& operator=(const LargeBlockReuse&) = delete;
};

struct LargeBlockDeleter {
  void operator()(char* p) const noexcept { LargeBlockFree(p); }
};
using LargeBlockPtr = std::unique_ptr<char[], LargeBlockDeleter>;

}  // namespace internal
}  // namespace zu

#endif
