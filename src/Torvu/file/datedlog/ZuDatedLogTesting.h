#ifndef ZU_TORVU_FILE_DATEDLOG_ZUDATEDLOGTESTING_H
#define ZU_TORVU_FILE_DATEDLOG_ZUDATEDLOGTESTING_H

// For tests only: the calendar time (seconds since the epoch) that every CLogger reads; null
// restores the system clock.

#include <time.h>

#include "os/ZuExport.h"

typedef time_t (*ZuDatedLogClock)(void);

ZU_BEGIN_C
void zuDatedLogSetClock(ZuDatedLogClock clock);
ZU_END_C

#endif
