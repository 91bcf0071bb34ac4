#ifndef ZU_TORVU_LOG_ZULOGGERTESTING_H
#define ZU_TORVU_LOG_ZULOGGERTESTING_H

// For tests only: the watch thread of one typed logger sleeps stepMs instead of 100 ms between
// its 601 steps (0 restores 100 ms); zuLoggerRunWatchPass runs one watch pass on the calling
// thread (rotation, and every fifth pass once expiry is enabled, expiry).

#include "os/ZuExport.h"

ZU_BEGIN_C
void zuLoggerSetTestStep(void* handle, unsigned int stepMs);
void zuLoggerRunWatchPass(void* handle);
ZU_END_C

#endif
