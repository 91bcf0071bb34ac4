#ifndef ZU_KNET_KNETDEPS_H
#define ZU_KNET_KNETDEPS_H

// What the transport takes from the rest of the utility library, gathered in one place.

#include <cxxabi.h>
#include <stdint.h>

#include <string>

#include "os/ZuCallGuard.h"
#include "os/ZuMemPool.h"  // SMyMem
#include "os/ZuTypes.h"

namespace zuknet {

// User callbacks run through the library's guard (os/ZuCallGuard.h).
using zu::CallGuarded;

// The value of the option "knet_log" of the options file (read once per process).
std::string LogOptionPath();
// Current local time (week day 0 = Sunday).
void LocalTime(ZuSystemTime* pTime);
// Monotonic milliseconds.
uint64_t MonotonicMs();

}  // namespace zuknet

#endif
