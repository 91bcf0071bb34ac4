#ifndef ZU_TORVU_THREAD_ZUTHREADJOIN_H
#define ZU_TORVU_THREAD_ZUTHREADJOIN_H

#include <pthread.h>
#include <stdint.h>

namespace zu {
namespace thread {

// Milliseconds on the monotonic clock.
int64_t MonotonicMs();

// A wait this long (about 31 years) or longer is a wait without limit.
const int64_t kForeverMs = INT64_C(1000000000) * 1000;

// Joins t if it ends within waitMs milliseconds (0: only if it has ended already).
// 0 when joined, ETIMEDOUT when it still runs, or the join's error. The wait is measured
// on the monotonic clock, so setting the calendar clock neither stretches nor cuts it.
int JoinWithin(pthread_t t, int64_t waitMs);

// On a thread of a CZUThread: true once the thread has ended its own object (End from
// inside, or the object's destruction). The object may be gone: do not touch it any more.
bool OwnObjectReleased();

}  // namespace thread
}  // namespace zu

#endif
