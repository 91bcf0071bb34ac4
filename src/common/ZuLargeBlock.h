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
// blocks of its frames for its next ones (LargeBlockReuse).

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>

#include <memory>
#include <mutex>
#include <vector>

namespace zu {
namespace internal {

const size_t kLargeBlockMin = static_cast<size_t>(1) << 20;
const size_t kLargeBlockHead = 16;  // keeps the data aligned as malloc's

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
  *static_cast<size_t*>(base) = total;
  return static_cast<char*>(base) + kLargeBlockHead;
}

// Large blocks freed while a transfer runs (a LargeBlockReuse lives), kept for the next frames
// of the transfer instead of being unmapped and mapped again: at most kLargeBlockKept blocks and
// kLargeBlockKeptBytes bytes. Each library has its own; it is emptied when the last transfer
// ends. Its lock is a leaf.
const size_t kLargeBlockKept = 8;
const size_t kLargeBlockKeptBytes = static_cast<size_t>(64) << 20;

struct LargeBlockKept {
  std::mutex lock;
  int transfers = 0;
  size_t bytes = 0;
  std::vector<char*> bases;  // each block's mapped size is in its head
};

inline LargeBlockKept& TheLargeBlockKept() {
  static LargeBlockKept* kept = new LargeBlockKept();  // never destroyed: used until exit
  return *kept;
}

// Frees a block of LargeBlockAlloc (NULL is ignored): a large one is unmapped at once, or kept
// for reuse while a transfer runs.
inline void LargeBlockFree(void* p) noexcept {
  if (p == nullptr) return;
  char* base = static_cast<char*>(p) - kLargeBlockHead;
  const size_t total = *reinterpret_cast<size_t*>(base);
  if (total < kLargeBlockMin) {
    free(base);
    return;
  }
  {
    LargeBlockKept& kept = TheLargeBlockKept();
    std::lock_guard<std::mutex> g(kept.lock);
    if (kept.transfers > 0 && kept.bases.size() < kLargeBlockKept &&
        kept.bytes + total <= kLargeBlockKeptBytes) {
      try {
        kept.bases.push_back(base);
        kept.bytes += total;
        return;
      } catch (...) {
      }
    }
  }
  munmap(base, total);
}

// As LargeBlockAlloc, but a large block may be one kept from an earlier frame: its bytes are
// then not zero. Fresh large blocks are mapped in steps of 64 KiB so that frames of about one
// size fit each other's blocks.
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
      const size_t size = *reinterpret_cast<size_t*>(base);
      if (size < total || size - total > total / 4 + 65536) continue;
      kept.bases[i] = kept.bases.back();
      kept.bases.pop_back();
      kept.bytes -= size;
      return base + kLargeBlockHead;
    }
  }
  const size_t mapped = (total + 65535) & ~static_cast<size_t>(65535);
  void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  *static_cast<size_t*>(base) = mapped;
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
    std::vector<char*> drop;
    {
      LargeBlockKept& kept = TheLargeBlockKept();
      std::lock_guard<std::mutex> g(kept.lock);
      if (--kept.transfers > 0) return;
      drop.swap(kept.bases);
      kept.bytes = 0;
    }
    for (char* base : drop) munmap(base, *reinterpret_cast<size_t*>(base));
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
