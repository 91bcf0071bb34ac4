// Software thread watchdog.
//
// Registration, unregistration and the start and stop of the monitor take g_lock. Feeding,
// enabling and the monitor's ageing touch the slot counters and flags without it, through
// relaxed atomic accesses: a feed racing with an ageing step at worst delays detection by
// one cycle. The dead-thread callback and the report run on the monitor thread.

#include "device/ZuWatchDog.h"

#include <sys/syscall.h>
#include <unistd.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "device/ZuWatchDogSettings.h"
#include "os/ZuOs.h"
#include "thread/ZuThread.h"
#include "time/ZuTime.h"

namespace zuwd {
// Watches registered threads and ends the process or restarts the system when one of them stops
// feeding its slot. zuInitWatchDog resets the slots and starts the Monitor thread, which must be
// running before zuRegWatchDog hands out a slot. Monitor adds half a feed period to each enabled
// slot per cycle, feeding sets the count back to zero, and a count past its limit leads to the
// report, the callback and Restart. Restart requests and the daily restart time reach the same
// loop through atomic flags.
WatchDogSettings& Settings() {
  static WatchDogSettings s;
  return s;
}
}  // namespace zuwd

namespace {

template <typename T>
T Load(const T& v) {
  return __atomic_load_n(&v, __ATOMIC_RELAXED);
}
// T is deduced from both arguments, so the value must have exactly the field's type: 0u for an
// unsigned counter, 0 for an int flag.
template <typename T>
void Store(T& v, T x) {
  __atomic_store_n(&v, x, __ATOMIC_RELAXED);
}

// A handle is the address of an element here. The array is static, so an old handle still points
// at valid memory after its slot is released.
WDInfo_Struct g_slots[ZU_WATCHDOG_SLOTS];
int g_used[ZU_WATCHDOG_SLOTS];  // 1 = registered (relaxed atomics: the monitor reads it)
long g_owner[ZU_WATCHDOG_SLOTS];  // kernel thread id of the registering thread

std::mutex g_lock;
bool g_running = false;  // under g_lock
HZUThread g_monitor = nullptr;
std::atomic<bool> g_stop{false};
std::atomic<unsigned> g_feedPrd{0};
std::atomic<bool> g_debug{false};
std::atomic<int> g_action{1};  // 0 reboot, 1 end the process
std::atomic<bool> g_restartRequested{false};
std::atomic<bool> g_dailyEnabled{false};
std::atomic<int> g_dailyHour{0}, g_dailyMinute{0};
std::atomic<ThreadDead> g_deadCallback{nullptr};

// The kernel's thread id: unlike pthread_self it is not handed at once to the next thread
// after a thread ends.
long CurrentThreadId() { return syscall(SYS_gettid); }

// Sleeps ms milliseconds in steps of at most 100 ms; false when a stop was asked.
bool Nap(unsigned ms) {
  // The short steps keep a stop from waiting for a long sleep: 250 ms is slept as 100, 100 and 50,
  // with g_stop read before each.
  while (ms > 0 && !g_stop.load()) {
    unsigned step = ms < 100 ? ms : 100;
    zuSleep(step);
    ms -= step;
  }
  return !g_stop.load();
}

// Debug mode: the monitor stops working until it is stopped.
void Park() {
  while (Nap(100)) {
  }
}

void Restart() {
  if (g_action.load() == 0)
    zuRestartSystem();
  else
    zuKillCurrentProcess();
}

// Turns a handle back into its index, or -1 for null, a foreign pointer or an address inside a
// slot: g_slots + 3 gives 3, one byte further gives -1. It does not check that the slot is
// registered.
int SlotIndex(HWATCHDOG h) {
  const char* p = static_cast<const char*>(h);
  const char* base = reinterpret_cast<const char*>(g_slots);
  if (p < base || p >= base + sizeof(g_slots)) return -1;
  size_t off = static_cast<size_t>(p - base);
  if (off % sizeof(WDInfo_Struct) != 0) return -1;
  return static_cast<int>(off / sizeof(WDInfo_Struct));
}

void Monitor(void*) {
  // Drops a request left from before this run. One made during the start delay below is kept and
  // served in the first cycle.
  g_restartRequested.store(false);
  if (!Nap(zuwd::Settings().nStartDelayMs)) return;
  const unsigned feedPrd = g_feedPrd.load();
  const bool debug = g_debug.load();
  if (!debug) zuWDOpen(feedPrd);
  while (!g_stop.load()) {
    ZuSystemTime now;
    // Second 0 does not match: with a daily time of 03:00 the request is raised from 03:00:01 to
    // 03:00:59.
    if (g_dailyEnabled.load() && zuGetLocalTime(&now) == ZU_ErrSuccess && now.wHour == g_dailyHour.load() &&
        now.wMinute == g_dailyMinute.load() && now.wSecond >= 1 && now.wSecond <= 59)
      g_restartRequested.store(true);
    if (g_restartRequested.load()) {
      if (debug) {
        // Park returns only once a stop was asked, so debug mode keeps the process alive and the
        // monitor ends here.
        Park();
        return;
      }
      Restart();
    }
    for (int i = 0; i < ZU_WATCHDOG_SLOTS; ++i) {
      WDInfo_Struct& s = g_slots[i];
      if (!Load(g_used[i]) || !Load(s.bEnable)) continue;
      // Added in 64 bits and then capped, so a count near the top of its range cannot wrap to a
      // small value and hide a blocked thread.
      uint64_t gone = static_cast<uint64_t>(Load(s.nTimeGone)) + feedPrd / 2;
      if (gone > UINT32_MAX) gone = UINT32_MAX;
      Store(s.nTimeGone, static_cast<unsigned>(gone));
      // The monitor's own period is added as slack. With feedPrd 1000 and a thread period of 3000
      // the count grows by 500 per cycle; 4000 still passes and the ninth unfed cycle, at 4500,
      // trips.
      if (gone <= static_cast<uint64_t>(Load(s.nThreadFeedPrd)) + feedPrd) continue;
      char name[sizeof(s.arrThreadName)];
      {
        // Held for the copy alone: the callback below runs without the lock, so it can call
        // functions that take g_lock without deadlocking.
        std::lock_guard<std::mutex> g(g_lock);  // the name is written at registration
        memcpy(name, s.arrThreadName, sizeof(name));
      }
      name[sizeof(name) - 1] = '\0';
      zuTextOut("系统", "线程%s阻塞重启！", name);
      ThreadDead cb = g_deadCallback.load();
      if (cb) cb(name);
      if (debug) {
        Park();
        return;
      }
      Restart();
    }
    if (!debug) zuWDFeed();
    Nap(feedPrd / 2);
  }
}

}  // namespace

ZuErr zuInitWatchDog(unsigned int nFeedPrd, int bDebug, int nParam) {
  std::lock_guard<std::mutex> g(g_lock);
  // A second start changes nothing, so the period, mode and action of the running monitor stay as
  // they are.
  if (g_running) return ZU_ErrAlreadyExisted;
  if (nFeedPrd < 2) return ZU_ErrParamerErr;  // half a period of 0 would never age a slot
  g_feedPrd.store(nFeedPrd);
  g_debug.store(bDebug != 0);
  g_action.store(nParam != 0 ? 1 : 0);
  for (int i = 0; i < ZU_WATCHDOG_SLOTS; ++i) {
    Store(g_used[i], 0);
    Store(g_slots[i].bEnable, 0);
    Store(g_slots[i].nTimeGone, 0u);
  }
  // Must come before the thread starts: with the flag still set from an earlier stop, the new
  // monitor would leave at its first Nap.
  g_stop.store(false);
  g_monitor = zuThreadBegin(Monitor, nullptr, 6);
  if (!g_monitor) return ZU_ErrCreateFailed;
  // Set only after the thread exists, so a failed start can be tried again.
  g_running = true;
  return ZU_ErrSuccess;
}

ZuErr zuUnInitWatchDog(void) {
  HZUThread monitor;
  {
    // The lock is released before the thread is ended, because the monitor may need it to copy a
    // name. Clearing g_running under it lets one caller alone take the thread handle.
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_running) return ZU_ErrSuccess;
    g_running = false;
    monitor = g_monitor;
    g_monitor = nullptr;
    g_stop.store(true);
  }
  zuThreadEnd(monitor, 10);
  std::lock_guard<std::mutex> g(g_lock);
  for (int i = 0; i < ZU_WATCHDOG_SLOTS; ++i) {
    Store(g_used[i], 0);
    Store(g_slots[i].bEnable, 0);
  }
  return ZU_ErrSuccess;
}

ZuErr zuRegDeadCallback(ThreadDead fnDeadProc) {
  // Kept across stop and start of the monitor; a null pointer switches the callback off.
  g_deadCallback.store(fnDeadProc);
  return ZU_ErrSuccess;
}

// Takes the first free slot for the calling thread and returns null when the monitor is not
// running or all slots are taken. The slot starts enabled with a count of zero, so feeding is due
// from now on.
HWATCHDOG zuRegWatchDog(unsigned int nFeedPrd, const char* pThreadName) {
  std::lock_guard<std::mutex> g(g_lock);
  if (!g_running) return nullptr;
  for (int i = 0; i < ZU_WATCHDOG_SLOTS; ++i) {
    if (Load(g_used[i])) continue;
    WDInfo_Struct& s = g_slots[i];
    memset(s.arrThreadName, 0, sizeof(s.arrThreadName));
    // Longer names are cut; the memset before leaves the last byte as the terminator.
    if (pThreadName) strncpy(s.arrThreadName, pThreadName, sizeof(s.arrThreadName) - 1);
    s.hTskHand = zuGetCurrentThreadHandle();
    g_owner[i] = CurrentThreadId();
    Store(s.nThreadFeedPrd, nFeedPrd);
    Store(s.nTimeGone, 0u);
    Store(s.bEnable, 1);
    Store(g_used[i], 1);
    return &s;
  }
  printf("zuRegWatchDog dog array if full.size:%d\n", ZU_WATCHDOG_SLOTS);
  fflush(stdout);
  return nullptr;
}

bool zuUnRegWatchDog(HWATCHDOG hDog) {
  int i = SlotIndex(hDog);
  if (i < 0) return false;
  std::lock_guard<std::mutex> g(g_lock);
  if (!g_running) return false;
  Store(g_used[i], 0);
  Store(g_slots[i].bEnable, 0);
  Store(g_slots[i].nTimeGone, 0u);
  Store(g_slots[i].nThreadFeedPrd, 0u);
  memset(g_slots[i].arrThreadName, 0, sizeof(g_slots[i].arrThreadName));
  g_slots[i].hTskHand = nullptr;
  return false;
}

// Finds the slot by the caller's thread id. A thread that registered more than once gets its
// lowest slot.
HWATCHDOG zuGetCurWatchDogHandle(void) {
  std::lock_guard<std::mutex> g(g_lock);
  if (!g_running) return nullptr;
  long self = CurrentThreadId();
  for (int i = 0; i < ZU_WATCHDOG_SLOTS; ++i)
    if (Load(g_used[i]) && g_owner[i] == self) return &g_slots[i];
  return nullptr;
}

ZuErr zuFeedWatchDog(HWATCHDOG hDog) {
  int i = SlotIndex(hDog);
  if (i < 0) return ZU_ErrParamerErr;
  Store(g_slots[i].nTimeGone, 0u);
  return ZU_ErrSuccess;
}

ZuErr zuEnableDog(HWATCHDOG hDog, int bEnable) {
  int i = SlotIndex(hDog);
  if (i < 0) return ZU_ErrParamerErr;
  if (bEnable) {
    // Clears the count left from before the slot was disabled, which would otherwise go on growing
    // from there.
    Store(g_slots[i].nTimeGone, 0u);
    Store(g_slots[i].bEnable, 1);
  } else {
    Store(g_slots[i].bEnable, 0);
  }
  return ZU_ErrSuccess;
}

ZuErr zuCloseAllThreadDog(void) {
  for (int i = 0; i < ZU_WATCHDOG_SLOTS; ++i) Store(g_slots[i].bEnable, 0);
  return ZU_ErrSuccess;
}

ZuErr zuOpenAllThreadDog(void) {
  // Free slots are enabled too, which has no effect because the monitor also requires g_used.
  for (int i = 0; i < ZU_WATCHDOG_SLOTS; ++i) {
    Store(g_slots[i].nTimeGone, 0u);
    Store(g_slots[i].bEnable, 1);
  }
  return ZU_ErrSuccess;
}

ZuErr zuRestartWatchDog(void) {
  // Only raises the flag; the monitor acts on it in its next cycle.
  g_restartRequested.store(true);
  return ZU_ErrSuccess;
}

ZuErr zuEnableRestartTask(const ZuSystemTime* pRestartTime) {
  if (!pRestartTime) return ZU_ErrParamerErr;
  // Only hour and minute are used. They are stored before the enabling flag, so a monitor that
  // sees the flag for the first time also sees the time.
  g_dailyHour.store(pRestartTime->wHour);
  g_dailyMinute.store(pRestartTime->wMinute);
  g_dailyEnabled.store(true);
  return ZU_ErrSuccess;
}

ZuErr zuUnEnableRestartTask(void) {
  g_dailyEnabled.store(false);
  return ZU_ErrSuccess;
}
