#ifndef ZU_COMMON_ZULARGEBLOCK_H
#define ZU_COMMON_ZULARGEBLOCK_H

// Blocks for message bodies that go back to the system when they are freed.
//
// The allocator keeps what is freed for its own reuse, in arenas of the thread that freed it,
// and after a large block was freed it raises the size from which it maps blocks directly: a
// few bodies of tens of megabytes then leave that much resident for good, whatever is trimmed.
// A block of kLargeBlockMin bytes or more is therefore mapped on its own and unmapped when it
// is freed; smaller ones come from the allocator. Every block carries its size in front of it,
// so LargeBlockFree knows which way it came.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>

#include <memory>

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

// Frees a block of LargeBlockAlloc (NULL is ignored): a large one is unmapped at once.
inline void LargeBlockFree(void* p) noexcept {
  if (p == nullptr) return;
  char* base = static_cast<char*>(p) - kLargeBlockHead;
  const size_t total = *reinterpret_cast<size_t*>(base);
  if (total >= kLargeBlockMin)
    munmap(base, total);
  else
    free(base);
}

struct LargeBlockDeleter {
  void operator()(char* p) const noexcept { LargeBlockFree(p); }
};
using LargeBlockPtr = std::unique_ptr<char[], LargeBlockDeleter>;

}  // namespace internal
}  // namespace zu

#endif
