#ifndef ZU_DEVICE_ZUWATCHDOG_H
#define ZU_DEVICE_ZUWATCHDOG_H

// Process-wide software watchdog for application threads. Each watched thread registers a
// slot with its own feed period and feeds it; a monitor thread adds half the monitor period
// to every enabled slot each cycle and, when a slot's count exceeds its feed period plus the
// monitor period, reports the thread (section "系统", "线程%s阻塞重启！"), calls the
// dead-thread callback and then reboots the machine (through the command runner) or ends
// the process. A restart can also be requested, or set for a daily time. In debug mode the
// monitor reports and then parks instead of restarting, and leaves the hardware watchdog alone.

#include "os/ZuErr.h"
#include "os/ZuExport.h"
#include "os/ZuTypes.h"

#define ZU_WATCHDOG_SLOTS 512

// One slot. The counters and flags are read and written without a lock.
typedef struct tagWDInfo_Struct {
  int bEnable;
  unsigned int nThreadFeedPrd;  // the thread's feed period, ms
  unsigned int nTimeGone;       // ms counted since the last feed
  HANDLE hTskHand;              // zuGetCurrentThreadHandle of the registering thread
  char arrThreadName[64];       // at most 63 characters and a terminator
} WDInfo_Struct;

typedef void* HWATCHDOG;
typedef void (*ThreadDead)(const char* threadName);

ZU_BEGIN_C
// Starts the monitor with period nFeedPrd ms (at least 2; else ZU_ErrParamerErr). nParam 0:
// a blocked thread reboots the machine; otherwise it ends the process. ZU_ErrAlreadyExisted
// while the monitor runs.
ZU_API ZuErr zuInitWatchDog(unsigned int nFeedPrd, int bDebug, int nParam);
// Stops the monitor and frees every slot; nothing to do before zuInitWatchDog.
ZU_API ZuErr zuUnInitWatchDog(void);
ZU_API ZuErr zuRegDeadCallback(ThreadDead fnDeadProc);
// The lowest free slot, enabled and owned by the calling thread; NULL before zuInitWatchDog
// or when all 512 are taken (then "zuRegWatchDog dog array if full.size:512" is printed).
ZU_API HWATCHDOG zuRegWatchDog(unsigned int nFeedPrd, const char* pThreadName);
// Frees the slot; addresses that are no slot are ignored. Always false.
ZU_API bool zuUnRegWatchDog(HWATCHDOG hDog);
// The first slot registered by the calling thread, or NULL.
ZU_API HWATCHDOG zuGetCurWatchDogHandle(void);
// ZU_ErrParamerErr for a null or foreign handle.
ZU_API ZuErr zuFeedWatchDog(HWATCHDOG hDog);
// Enabling also resets the count. ZU_ErrParamerErr for a null or foreign handle.
ZU_API ZuErr zuEnableDog(HWATCHDOG hDog, int bEnable);
ZU_API ZuErr zuCloseAllThreadDog(void);
ZU_API ZuErr zuOpenAllThreadDog(void);
// Restart at the monitor's next cycle.
ZU_API ZuErr zuRestartWatchDog(void);
// Restart every day at the hour and minute of *pRestartTime (seconds 1 to 59 of that minute).
ZU_API ZuErr zuEnableRestartTask(const ZuSystemTime* pRestartTime);
ZU_API ZuErr zuUnEnableRestartTask(void);
ZU_END_C

#endif
