#ifndef ZU_TORVU_THREAD_ZUTHREADJOIN_H
#define ZU_TORVU_THREAD_ZUTHREADJOIN_H

#include <pthread.h>
#include <stdint.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace zu {
namespace thread {

// A wait this long (about 31 years) or longer is a wait without limit.
const int64_t kForeverMs = INT64_C(1000000000) * 1000;

// Joins t if it ends within waitMs milliseconds (0: only if it has ended already).
// 0 when joined, ETIMEDOUT when it still runs, or the join's error. The wait is measured
// on the monotonic clock, so setting the calendar clock neither stretches nor cuts it.
int JoinWithin(pthread_t t, int64_t waitMs);

// Counts one forced stop (a thread sent SIGQUIT or cancelled because it did not end within
// its wait); zuThreadForcedStops reads the count.
void CountForcedStop();

// true on a thread of zuThreadBegin or of a CZUThread that has been asked to stop (its stop
// flag is set); false on any other thread. Code of the library that may block for long on such
// a thread (a connect) asks this between short waits and gives up, so the thread stops within
// the wait its owner gives it instead of being forced.
bool StopRequested();

// On a thread of a CZUThread, around the application code that a procedure of the library
// (a timer, a pool worker) calls. A CZUThread's procedure starts as application code.
// LetGoOwnObject: application code runs from now on. A destruction of the object that cannot
// wait for this thread (the thread waits in an End, directly or through others, for the
// destroying thread) then leaves the thread behind, detached, and frees the object.
// UseOwnObject: library code runs from now on, and the object's destruction waits for the
// thread; false when the thread was left behind or has ended its own object (End from inside,
// or the object's destruction): the object may be gone, do not touch it any more.
bool UseOwnObject();
void LetGoOwnObject();

// Runs a thread's procedure. A thread ended by cancellation or SIGQUIT unwinds through here;
// AddressSanitizer does not see that unwinding and would keep the dead frames poisoned on a
// stack that the thread's own exit and later threads reuse.
template <typename Procedure>
void RunUnwindable(Procedure procedure) {
#if defined(__SANITIZE_ADDRESS__)
  char* stackLow = nullptr;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* addr = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) stackLow = static_cast<char*>(addr);
    pthread_attr_destroy(&attr);
  }
  try {
    procedure();
  } catch (...) {  // abi::__forced_unwind above all: always rethrown
    char* here = static_cast<char*>(__builtin_frame_address(0));
    if (stackLow != nullptr && stackLow < here) __asan_unpoison_memory_region(stackLow, here - stackLow);
    throw;
  }
#else
  procedure();
#endif
}

}  // namespace thread
}  // namespace zu

#endif
