#ifndef ZU_TESTS_SUPPORT_ZUWAITSUPPORT_H
#define ZU_TESTS_SUPPORT_ZUWAITSUPPORT_H

// Waiting and free ports for tests and benchmarks; needs no test framework.

#include <stdint.h>

#include <functional>

namespace zu {
namespace test {

// Milliseconds on the monotonic clock.
int64_t MonotonicMs();

// Asks cond every few milliseconds until it holds or limitMs have passed; its last answer.
bool WaitFor(const std::function<bool()>& cond, int limitMs);

// A TCP port nobody uses on this host right now. It lies below the range the system takes the
// local ports of client sockets from: a port of that range could meanwhile become the local
// port of some connection (tests run side by side and open thousands) and keep a listener
// from binding it, and a client connecting to it could be joined to itself.
int FreePort();

}  // namespace test
}  // namespace zu

#endif
