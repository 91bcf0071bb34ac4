#ifndef ZU_COMMON_ZUINTERNAL_H
#define ZU_COMMON_ZUINTERNAL_H

// Small helpers every library of the family uses inside itself, written once: a bounded text
// copy, the guard around user callbacks and the monotonic clock. Header-only and never part of
// an installed header, so nothing here becomes an exported symbol.

#include <cxxabi.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

namespace zu {
namespace internal {

// Copies src into a field of size bytes: at most size - 1 bytes, never more than srcMax bytes
// of src (a source field need not hold a NUL) and never past src's NUL, then a NUL. A null
// src copies the empty text; a field of size 0 is left alone. Answers the bytes copied.
inline size_t CopyBounded(char* dst, size_t size, const char* src, size_t srcMax = SIZE_MAX) {
  if (dst == nullptr || size == 0) return 0;
  if (src == nullptr) src = "";
  size_t n = strnlen(src, size - 1 < srcMax ? size - 1 : srcMax);
  memcpy(dst, src, n);
  dst[n] = '\0';
  return n;
}

// As CopyBounded, and the rest of the field is cleared (fields that go to files or the wire).
inline size_t CopyField(char* dst, size_t size, const char* src, size_t srcMax = SIZE_MAX) {
  size_t n = CopyBounded(dst, size, src, srcMax);
  if (size > n) memset(dst + n, 0, size - n);
  return n;
}

// Runs f() and answers true, or false when it threw: every exception is swallowed except
// the unwinding of a thread cancellation, which always goes on. That unwinding carries no
// exception object, so the handler that recognises it is kept out of the sanitizer's
// null-reference check.
template <typename F>
__attribute__((no_sanitize("null"))) bool CallGuarded(F&& f) {
  try {
    f();
    return true;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return false;
  }
}

// The monotonic clock, the one place that reads it directly.
inline int64_t MonotonicNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}
inline int64_t MonotonicMs() { return MonotonicNs() / 1000000; }

// The moment `ms` milliseconds from now on the monotonic clock, for timed waits on it.
inline struct timespec MonotonicDeadline(int64_t ms) {
  const int64_t at = MonotonicNs() + ms * 1000000;
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(at / 1000000000LL);
  ts.tv_nsec = static_cast<long>(at % 1000000000LL);
  return ts;
}

}  // namespace internal
}  // namespace zu

#endif
