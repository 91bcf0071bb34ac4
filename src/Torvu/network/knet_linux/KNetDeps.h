#ifndef ZU_KNET_KNETDEPS_H
#define ZU_KNET_KNETDEPS_H

// What the transport takes from the rest of the utility library, gathered in one place.

#include <stdint.h>

#include <string>

#include "ZuInternal.h"
#include "os/ZuMemPool.h"  // SMyMem
#include "os/ZuTypes.h"

namespace zuknet {

// The family's callback guard: exceptions are swallowed, a cancellation unwinds.
using zu::internal::CallGuarded;

// The value of the option "knet_log" of the options file (read once per process).
std::string LogOptionPath();
// Current local time (week day 0 = Sunday).
void LocalTime(ZuSystemTime* pTime);
// The time now in milliseconds (the family's replaceable relative clock).
using zu::internal::NowMs;

}  // namespace zuknet

#endif
