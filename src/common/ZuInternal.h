#ifndef ZU_COMMON_ZUINTERNAL_H
#define ZU_COMMON_ZUINTERNAL_H

// Small helpers every library of the family uses inside itself, written once: a bounded text
// copy, the guard around user callbacks, the start latch of callbacks, the clocks and owners
// for C handles.
// Header-only and never part of an installed header, so nothing here becomes an exported symbol.

#include <cxxabi.h>
#include <dirent.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "time/ZuTime.h"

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

// What a creator stores after starting threads that call back into it. zuCreateKNet (and
// Vmc_Create above it) starts its threads before it answers the handle, so a callback may run
// before the creator has stored the handle and what goes with it. The creator fills in all a
// callback reads, then opens the latch; a callback passes it first (Wait), and from then on
// sees every write made before Open. Close arms it again before a new object is made, once no
// callback of the old one can run.
class StartLatch {
 public:
  void Open() {
    std::lock_guard<std::mutex> g(m_lock);
    m_open.store(true, std::memory_order_release);
    m_cond.notify_all();
  }
  void Close() {
    std::lock_guard<std::mutex> g(m_lock);
    m_open.store(false, std::memory_order_release);
  }
  void Wait() {
    if (m_open.load(std::memory_order_acquire)) return;
    std::unique_lock<std::mutex> g(m_lock);
    m_cond.wait(g, [this] { return m_open.load(std::memory_order_acquire); });
  }

 private:
  std::atomic<bool> m_open{false};
  std::mutex m_lock;
  std::condition_variable m_cond;
};

// The time now in milliseconds, for every reading of "what time is it" inside the libraries:
// the relative clock zuGetSafeRelativeTime, which a host or a test replaces for all of them at
// once (zuSetRelativeTimeImpl). Waits that the kernel times use the clock below instead.
inline unsigned long long NowMs() {
  unsigned long long ms = 0;
  zuGetSafeRelativeTime(&ms);
  return ms;
}

// The kernel's monotonic clock, for waits the kernel times on it (condition variables, joins,
// sleeps to an absolute time); the one place that reads it directly.
inline int64_t MonotonicNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The moment `ms` milliseconds from now on the monotonic clock, for timed waits on it.
inline struct timespec MonotonicDeadline(int64_t ms) {
  const int64_t at = MonotonicNs() + ms * 1000000;
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(at / 1000000000LL);
  ts.tv_nsec = static_cast<long>(at % 1000000000LL);
  return ts;
}

// Whether c is a control byte (0x00-0x1f, 0x7f), which a line of a log never holds raw.
inline bool IsControlByte(unsigned char c) { return c < 0x20 || c == 0x7f; }
// Appends c as "\xHH" (lower-case hex digits).
inline void AppendHexEscape(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 0xf];
}

// text with its control bytes (0x00-0x1f and 0x7f) written as "\xHH", for a name from outside
// (a file name, a path) that goes into a line of a log: whatever the name holds, it stays on
// its one line and cannot start another. Every other byte (GBK included) is kept as it is.
inline std::string EscapeControlBytes(const char* text, size_t len) {
  std::string out;
  out.reserve(len);
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (IsControlByte(c))
      AppendHexEscape(out, c);
    else
      out += static_cast<char>(c);
  }
  return out;
}
inline std::string EscapeControlBytes(const std::string& text) {
  return EscapeControlBytes(text.data(), text.size());
}

// A message of several lines (a client library's error text, say) as one line: a line that
// starts with blanks continues the one before and is joined to it by one space, any other is
// joined by "; "; line ends and blanks at the ends go, and other control bytes become spaces.
inline std::string OneLine(const char* text) {
  std::string out;
  if (!text) return out;
  bool lineStart = false;
  for (const char* p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\n' || c == '\r') {
      lineStart = true;
      continue;
    }
    if (lineStart) {
      const bool continued = c == ' ' || c == '\t';
      while (*p == ' ' || *p == '\t') ++p;
      if (!*p) break;
      while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
      if (!out.empty()) out += continued ? " " : "; ";
      lineStart = false;
    }
    out += IsControlByte(static_cast<unsigned char>(*p)) ? ' ' : *p;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Owners of C handles, released on every way out of a scope. A pipe from zuRunPopen is never
// a UniqueFile: only the runner that opened it may close it (zuRunPclose).
struct FileCloser {
  void operator()(FILE* fp) const { fclose(fp); }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// A file descriptor or socket; -1 holds nothing.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : m_fd(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& o) noexcept : m_fd(o.Release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) Reset(o.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return m_fd; }
  bool Valid() const { return m_fd >= 0; }
  // Hands the descriptor to the caller, who closes it from now on.
  int Release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  void Reset(int fd = -1) {
    if (m_fd >= 0) close(m_fd);
    m_fd = fd;
  }
  // Closes now and answers close()'s result (0 when nothing was held), for callers that check
  // whether buffered data reached the file.
  int Close() {
    int fd = Release();
    return fd >= 0 ? close(fd) : 0;
  }

 private:
  int m_fd;
};

}  // namespace internal
}  // namespace zu

#endif
