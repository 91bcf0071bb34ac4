#ifndef ZU_KNET_KNETDEPS_H
#define ZU_KNET_KNETDEPS_H

// What the transport takes from the rest of the utility library, gathered in one place.

#include <cxxabi.h>
#include <stdint.h>

#include <string>

#include "os/ZuMemPool.h"  // SMyMem
#include "os/ZuTypes.h"

namespace zuknet {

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

// The value of the option "knet_log" of the options file (read once per process).
std::string LogOptionPath();
// Current local time (week day 0 = Sunday).
void LocalTime(ZuSystemTime* pTime);
// Monotonic milliseconds.
uint64_t MonotonicMs();

}  // namespace zuknet

#endif
