#include "thread/ZuThread.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <map>
#include <mutex>
#include <new>

#include "ZuInternal.h"
#include "thread/ZuThreadJoin.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

static_assert(sizeof(pthread_t) <= sizeof(void*), "a thread id fits a handle");

namespace zu {
namespace thread {

int JoinWithin(pthread_t t, int64_t waitMs);

}  // namespace thread
}  // namespace zu

namespace {
// What the thread of a CZUThread knows of its object. Read and written under g_ownLock, by the
// thread itself and by a destruction of the object that finds it in OwnLinks().
struct OwnLink {
  // The object whose thread this is; null once the thread ended its own object (which may
  // then be gone or begun again) or was left behind by the object's destruction.
  CZUThread* object;
  bool inUse;       // the thread runs library code that touches the object
  bool leftBehind;  // the object was destroyed while the thread ran application code
};
thread_local OwnLink t_own = {nullptr, false, false};
std::mutex g_ownLock;

// Holds g_ownLock. A thread cancelled inside a call that ThreadSanitizer intercepts (a sleep,
// a join) leaves the sanitizer blind to the locks that thread takes afterwards, as it unwinds:
// the hold also tells the sanitizer directly.
struct OwnHold {
  OwnHold() {
    g_ownLock.lock();
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(&g_ownLock);
#endif
  }
  ~OwnHold() {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(&g_ownLock);
#endif
    g_ownLock.unlock();
  }
  OwnHold(const OwnHold&) = delete;
  OwnHold& operator=(const OwnHold&) = delete;
};
// The link of every running CZUThread thread, by thread id.
std::map<pthread_t, OwnLink*>& OwnLinks() {
  static std::map<pthread_t, OwnLink*>* links = new std::map<pthread_t, OwnLink*>;
  return *links;
}

// Lists the calling thread as the thread of object until it ends in any way (cancellation
// included); it starts in application code.
struct OwnRegistration {
  explicit OwnRegistration(CZUThread* object) {
    OwnHold hold;
    t_own = {object, false, false};
    OwnLinks()[pthread_self()] = &t_own;
  }
  ~OwnRegistration() {
    OwnHold hold;
    OwnLinks().erase(pthread_self());
    t_own.object = nullptr;
  }
};

// Leaves the thread tid behind when it runs application code: it will touch its object no
// more. false while it runs library code (or is not listed yet or any more): wait for it.
bool LeaveBehind(pthread_t tid) {
  OwnHold hold;
  auto it = OwnLinks().find(tid);
  if (it == OwnLinks().end() || it->second->inUse) return false;
  it->second->object = nullptr;
  it->second->leftBehind = true;
  return true;
}

// The calling thread ended its own object.
void ReleaseOwnObject() {
  OwnHold hold;
  t_own.object = nullptr;
}

struct tagZuThread;
// The record of the plain thread this is; it holds a reference to it until it ends.
thread_local tagZuThread* t_plainRecord = nullptr;

std::atomic<unsigned long> g_forcedStops{0};
}  // namespace

namespace zu {
namespace thread {

bool UseOwnObject() {
  OwnHold hold;
  if (t_own.object == nullptr) return false;
  t_own.inUse = true;
  return true;
}

void LetGoOwnObject() {
  OwnHold hold;
  t_own.inUse = false;
}

void CountForcedStop() { g_forcedStops.fetch_add(1, std::memory_order_relaxed); }

int JoinWithin(pthread_t t, int64_t waitMs) {
  int rc = pthread_tryjoin_np(t, nullptr);
  if (rc != EBUSY) return rc;
  if (waitMs <= 0) return ETIMEDOUT;
  // Waits of decades are waits without limit; their deadline would not fit a 32-bit time_t.
  if (waitMs >= kForeverMs) return pthread_join(t, nullptr);
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer knows the try join but not the clock join: poll.
  // The kernel's clock, as the clock join below waits on it.
  const int64_t deadline = zu::internal::MonotonicNs() / 1000000 + waitMs;
  int64_t stepMs = 1;
  for (;;) {
    int64_t left = deadline - zu::internal::MonotonicNs() / 1000000;
    if (left <= 0) return ETIMEDOUT;
    int64_t nap = stepMs < left ? stepMs : left;
    struct timespec ts = {static_cast<time_t>(nap / 1000), static_cast<long>(nap % 1000) * 1000000};
    nanosleep(&ts, nullptr);
    rc = pthread_tryjoin_np(t, nullptr);
    if (rc != EBUSY) return rc;
    if (stepMs < 10) stepMs *= 2;
  }
#else
  struct timespec deadline = zu::internal::MonotonicDeadline(waitMs);
  return pthread_clockjoin_np(t, nullptr, CLOCK_MONOTONIC, &deadline);
#endif
}

}  // namespace thread
}  // namespace zu

namespace {

using zu::thread::JoinWithin;

void RunProcedure(void (*proc)(void*), void* user) {
  zu::thread::RunUnwindable([proc, user] { proc(user); });
}

// ---- plain thread handle -------------------------------------------------------------

// The record behind an HZUThread. It is shared by the handle and the thread: each holds a
// reference, so a thread that was forced or detached may still read its own record.
struct tagZuThread {
  HANDLE m_hThread;
  std::atomic<int> m_bStopThread;
  void* m_pUserData;
  zuThreadProc m_Callback;
  std::atomic<int> m_nRefs;
  std::atomic<int> m_bThreadDropped;  // the thread gave up its reference on its way out
};

void Release(tagZuThread* rec) {
  if (rec->m_nRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete rec;
}

pthread_once_t g_setupOnce = PTHREAD_ONCE_INIT;
pthread_key_t g_recordKey;

// Runs when a plain thread ends in any way: return, SIGQUIT or cancellation.
void DropThreadReference(void* value) {
  tagZuThread* rec = static_cast<tagZuThread*>(value);
  rec->m_bThreadDropped.store(1);
  Release(rec);
}

void QuitHandler(int) { pthread_exit(nullptr); }

void* ExitAtOnce(void*) { pthread_exit(nullptr); }

// Installed once, before the first plain thread exists, so SIGQUIT sent right after
// zuThreadBegin already finds the handler.
void SetupPlainThreads() {
  // The C library loads its unwinder on the first thread exit. Let that happen here, not
  // inside the SIGQUIT handler, where loading a library can deadlock on locks that the
  // interrupted thread holds.
  pthread_t warmup;
  if (pthread_create(&warmup, nullptr, ExitAtOnce, nullptr) == 0) pthread_join(warmup, nullptr);
  pthread_key_create(&g_recordKey, DropThreadReference);
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = QuitHandler;
  sigemptyset(&action.sa_mask);
  sigaction(SIGQUIT, &action, nullptr);
}

void* PlainThreadMain(void* arg) {
  tagZuThread* rec = static_cast<tagZuThread*>(arg);
  pthread_setspecific(g_recordKey, rec);
  t_plainRecord = rec;
  RunProcedure(rec->m_Callback, rec->m_pUserData);
  // The procedure is done: a late SIGQUIT must not unwind the thread a second time while it
  // exits (possibly inside free() of its record). Blocked, it is dropped with the thread.
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGQUIT);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);
  return nullptr;
}

// ---- class thread ----------------------------------------------------------------------

// Held by Begin around the creation and the recording of the thread id, and passed by each
// new thread before it runs its procedure: a procedure that ends its own object then finds
// its id recorded.
pthread_mutex_t g_beginLock = PTHREAD_MUTEX_INITIALIZER;

HANDLE_THREAD LoadHandle(HANDLE_THREAD* slot) { return __atomic_load_n(slot, __ATOMIC_ACQUIRE); }
void StoreHandle(HANDLE_THREAD* slot, HANDLE_THREAD value) {
  __atomic_store_n(slot, value, __ATOMIC_RELEASE);
}
pthread_t ToThread(HANDLE_THREAD h) { return reinterpret_cast<pthread_t>(h); }
HANDLE_THREAD ToHandle(pthread_t t) { return reinterpret_cast<HANDLE_THREAD>(t); }

}  // namespace

HZUThread zuThreadBegin(zuThreadProc time_proc, void* pUserData, unsigned int nPriority) {
  (void)nPriority;
  if (time_proc == nullptr) return nullptr;
  tagZuThread* rec = new (std::nothrow) tagZuThread;
  if (rec == nullptr) return nullptr;
  rec->m_hThread = nullptr;
  rec->m_bStopThread.store(0);
  rec->m_pUserData = pUserData;
  rec->m_Callback = time_proc;
  rec->m_nRefs.store(2);  // the handle's and the thread's
  rec->m_bThreadDropped.store(0);
  pthread_once(&g_setupOnce, SetupPlainThreads);

  pthread_t tid;
  if (pthread_create(&tid, nullptr, PlainThreadMain, rec) != 0) {
    delete rec;
    return nullptr;
  }
  rec->m_hThread = ToHandle(tid);
  return rec;
}

ZuErr zuThreadEnd(HZUThread hThread, int nWaitSec) {
  if (hThread == nullptr || nWaitSec < -1) return ZU_ErrParamerErr;
  tagZuThread* rec = static_cast<tagZuThread*>(hThread);
  if (rec->m_hThread == nullptr) {
    Release(rec);
    return ZU_ErrSuccess;
  }
  pthread_t tid = ToThread(rec->m_hThread);
  rec->m_bStopThread.store(1);

  ZuErr result = ZU_ErrSuccess;
  bool joined = false;
  if (pthread_equal(tid, pthread_self())) {
    // The thread ends its own handle: it cannot wait for itself.
    pthread_detach(tid);
  } else if (nWaitSec == -1) {
    joined = pthread_join(tid, nullptr) == 0;
    if (!joined) result = ZU_ErrTimeOut;
  } else {
    int rc = JoinWithin(tid, static_cast<int64_t>(nWaitSec) * 1000);
    if (rc == ETIMEDOUT) {
      // The handler ends it at once; never hang on a thread that keeps SIGQUIT blocked.
      zu::thread::CountForcedStop();
      pthread_kill(tid, SIGQUIT);
      joined = JoinWithin(tid, 1000) == 0;
      if (!joined) pthread_detach(tid);
      result = ZU_ErrTimeOut;
    } else {
      joined = rc == 0;
      if (!joined) result = ZU_ErrTimeOut;
    }
  }
  // A thread ended by SIGQUIT before it registered its reference cannot give it up itself.
  if (joined && rec->m_bThreadDropped.load() == 0) Release(rec);
  Release(rec);
  return result;
}

bool zu::thread::StopRequested() {
  if (t_plainRecord != nullptr && t_plainRecord->m_bStopThread.load() != 0) return true;
  OwnHold hold;
  if (t_own.leftBehind) return true;  // its object was destroyed
  return t_own.object != nullptr && t_own.object->m_bStopThread.load() != 0;
}

unsigned long zuThreadForcedStops(void) { return g_forcedStops.load(std::memory_order_relaxed); }

int zuThreadIsStop(HZUThread hThread) {
  if (hThread == nullptr) return ZU_ErrParamerErr;
  return static_cast<tagZuThread*>(hThread)->m_bStopThread.load();
}

CZUThread::CZUThread()
    : m_Callback(nullptr), m_hThread(nullptr), m_pUserData(nullptr), m_bStopThread(0),
      m_bBodyDone(0) {}

CZUThread::~CZUThread() {
  End(0);
  Collect();  // a thread End left running because it waits for this one
}

void* CZUThread::Main(void* arg) {
  CZUThread* self = static_cast<CZUThread*>(arg);
  pthread_mutex_lock(&g_beginLock);
  ThreadProc proc = self->m_Callback;
  PVOID user = self->m_pUserData;
  pthread_mutex_unlock(&g_beginLock);
  pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
  pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
  OwnRegistration registration(self);
  RunProcedure(proc, user);
  // Past this point the thread only exits: Begin may collect it without waiting.
  if (zu::thread::UseOwnObject()) self->m_bBodyDone.store(1, std::memory_order_release);
  return nullptr;
}

bool CZUThread::Running() {
  HANDLE_THREAD h = LoadHandle(&m_hThread);
  if (h == nullptr) return false;
  // Taken out while it is looked at, as End does, so no two callers join the same thread.
  if (!__atomic_compare_exchange_n(&m_hThread, &h, static_cast<HANDLE_THREAD>(nullptr), false,
                                   __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    return true;  // an End is stopping it now
  pthread_t tid = ToThread(h);
  if (pthread_tryjoin_np(tid, nullptr) == EBUSY) {
    if (m_bBodyDone.load(std::memory_order_acquire) == 0) {
      HANDLE_THREAD none = nullptr;
      if (__atomic_compare_exchange_n(&m_hThread, &none, h, false, __ATOMIC_ACQ_REL,
                                      __ATOMIC_ACQUIRE))
        return true;
      pthread_detach(tid);
      return false;
    }
    pthread_join(tid, nullptr);  // past its procedure: it only exits
  }
  return false;
}

bool CZUThread::Begin(ThreadProc proc, PVOID pUserData) {
  if (proc == nullptr) return false;
  if (Running()) return false;
  m_Callback = proc;
  m_pUserData = pUserData;
  m_bStopThread.store(0);
  m_bBodyDone.store(0);

  pthread_t tid;
  pthread_mutex_lock(&g_beginLock);
  int rc = pthread_create(&tid, nullptr, Main, this);
  if (rc == 0) StoreHandle(&m_hThread, ToHandle(tid));
  pthread_mutex_unlock(&g_beginLock);
  if (rc != 0) {
    errno = rc;
    perror("Thread: create failed");
    return false;
  }
  return true;
}

namespace {

// Which thread each CZUThread::End in progress waits for, so that a wait that closes a circle
// (a timer's callback ending a timer whose callback ends the first) is seen and given up
// instead of lasting until both threads are cancelled.
std::mutex g_waitsLock;
std::map<pthread_t, pthread_t>& Waits() {
  static std::map<pthread_t, pthread_t>* waits = new std::map<pthread_t, pthread_t>;
  return *waits;
}

// Records that this thread waits for target, for its own lifetime (cancellation included).
struct WaitRecord {
  explicit WaitRecord(pthread_t target) : m_self(pthread_self()) {
    std::lock_guard<std::mutex> hold(g_waitsLock);
    Waits()[m_self] = target;
  }
  ~WaitRecord() {
    std::lock_guard<std::mutex> hold(g_waitsLock);
    Waits().erase(m_self);
  }
  // true when target waits, directly or through other Ends, for this thread.
  bool ClosesACircle(pthread_t target) const {
    std::lock_guard<std::mutex> hold(g_waitsLock);
    pthread_t at = target;
    for (size_t steps = 0; steps <= Waits().size(); ++steps) {
      auto it = Waits().find(at);
      if (it == Waits().end()) return false;
      if (pthread_equal(it->second, m_self)) return true;
      at = it->second;
    }
    return false;
  }
  pthread_t m_self;
};

const int kCircle = -1;

// Joins t within waitMs (kForeverMs: without limit) in short polls; kCircle as soon as t is
// found waiting for this thread. 0 when joined, else ETIMEDOUT, kCircle or the join's error.
int JoinUnlessCircle(pthread_t t, int64_t waitMs) {
  int rc = pthread_tryjoin_np(t, nullptr);
  if (rc != EBUSY || waitMs <= 0) return rc == EBUSY ? ETIMEDOUT : rc;
  WaitRecord record(t);
  const int64_t start = zu::internal::MonotonicNs() / 1000000;
  int64_t stepMs = 1;
  for (;;) {
    if (record.ClosesACircle(t)) return kCircle;
    int64_t left = waitMs >= zu::thread::kForeverMs
                       ? stepMs
                       : start + waitMs - zu::internal::MonotonicNs() / 1000000;
    if (left <= 0) return ETIMEDOUT;
    rc = JoinWithin(t, stepMs < left ? stepMs : left);
    if (rc != ETIMEDOUT) return rc;
    if (stepMs < 20) stepMs *= 2;
  }
}

}  // namespace

bool CZUThread::End(long nWaitSec) {
  HANDLE_THREAD h = LoadHandle(&m_hThread);
  if (h == nullptr) return true;
  pthread_t tid = ToThread(h);
  m_bStopThread.store(1);
  printf("\033[1;31mEnd-%ld\033[0m\n", nWaitSec);
  fflush(stdout);

  if (pthread_equal(tid, pthread_self())) {
    // Ended from its own thread: nobody can wait for it here.
    if (__atomic_compare_exchange_n(&m_hThread, &h, static_cast<HANDLE_THREAD>(nullptr), false,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
      pthread_detach(tid);
    ReleaseOwnObject();
    return true;
  }
  // The End that takes the id out of the object is the only one that joins the thread; a
  // concurrent End finds none and returns. An id not joined (a circle, a cancellation of this
  // thread) is put back for a later End, Begin or the destructor, so no End ever joins a thread
  // that another has joined already.
  if (!__atomic_compare_exchange_n(&m_hThread, &h, static_cast<HANDLE_THREAD>(nullptr), false,
                                   __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    return true;
  struct PutBack {
    CZUThread* self;
    HANDLE_THREAD h;
    bool joined;
    ~PutBack() {
      if (joined) return;
      HANDLE_THREAD none = nullptr;
      if (!__atomic_compare_exchange_n(&self->m_hThread, &none, h, false, __ATOMIC_ACQ_REL,
                                       __ATOMIC_ACQUIRE))
        pthread_detach(ToThread(h));  // begun again meanwhile: the old one ends unwatched
    }
  } putBack{this, h, false};

  const int64_t kMaxSec = zu::thread::kForeverMs / 1000;
  long waitSec = nWaitSec < kMaxSec ? nWaitSec : static_cast<long>(kMaxSec);
  int64_t waitMs = waitSec > 0 ? static_cast<int64_t>(waitSec) * 1000 : 0;
  int rc = JoinUnlessCircle(tid, waitMs);
  if (rc == 0) {
    putBack.joined = true;
    return true;
  }
  if (rc == kCircle) return true;  // it waits for this thread: it ends once this one goes on
  printf("\033[1;31mEnd-wait timed out:error=%d %s ret=%d\033[0m\n", rc, strerror(rc), 0);
  fflush(stdout);
  if (rc == ETIMEDOUT) {
    zu::thread::CountForcedStop();
    pthread_cancel(tid);
    // A cancelled thread ends at its next cancellation point; one that waits in an End for
    // this thread gives that wait up there too.
    if (JoinUnlessCircle(tid, zu::thread::kForeverMs) == 0) putBack.joined = true;
  } else {
    putBack.joined = true;  // not joinable (detached elsewhere): forget it
  }
  return true;
}

int CZUThread::IsStop() {
  pthread_testcancel();
  return m_bStopThread.load();
}

int CZUThread::GetStop() { return IsStop(); }

void CZUThread::Collect() {
  HANDLE_THREAD h = LoadHandle(&m_hThread);
  if (h == nullptr) return;
  if (!__atomic_compare_exchange_n(&m_hThread, &h, static_cast<HANDLE_THREAD>(nullptr), false,
                                   __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    return;  // an End is stopping it now
  pthread_t tid = ToThread(h);
  m_bStopThread.store(1);
  if (pthread_equal(tid, pthread_self())) {
    pthread_detach(tid);
    ReleaseOwnObject();
    return;
  }
  // Library code between two calls of application code is short, and the stop flag is set.
  int64_t stepMs = 1;
  for (;;) {
    if (pthread_tryjoin_np(tid, nullptr) != EBUSY) return;  // joined, or not joinable
    if (LeaveBehind(tid)) {
      pthread_detach(tid);  // it ends on its own, unwatched
      return;
    }
    if (JoinWithin(tid, stepMs) != ETIMEDOUT) return;
    if (stepMs < 20) stepMs *= 2;
  }
}
