#ifndef ZU_SKARN_ZUVDOMANAGERTESTING_H
#define ZU_SKARN_ZUVDOMANAGERTESTING_H

// For tests only: shortens the reconnect cycle (100 sleeps of cycleStepMs, normally 100 ms)
// and the wait between closing and reopening in a rebuild (6 sleeps of waitStepMs, normally
// 500 ms) of one manager; 0 keeps a value.

#include "database/IVdoManager.h"

// Not exported: the tests link the library's internal static library.
void zuVdoManagerSetTestTiming(IVdoManager* pManager, unsigned int cycleStepMs,
                                      unsigned int waitStepMs);

#endif
