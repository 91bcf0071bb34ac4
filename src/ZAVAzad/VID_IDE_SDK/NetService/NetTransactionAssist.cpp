/*
 * Matches replies to the threads waiting for them and remembers which message ids were sent
 * without a waiter. A sender adds a transaction before its frame leaves, then waits on the entry's
 * event, or removes the entry if sending failed. The receiving side stores the reply in that entry
 * and signals the event, and the woken thread takes both out. A separate count of waiters lets
 * shutdown hold on until they have left.
 */
#include "NetTransactionAssist.h"

#include <limits.h>
#include <unistd.h>

namespace {
const size_t kAsyncKeep = 10000;
const uint64_t kAsyncTrim = 1000;
}  // namespace

RAZ_CNetTransactionAssist::RAZ_CNetTransactionAssist()
    : m_bInited(1), m_bUnInited(0), m_nWaiters(0) {}

RAZ_CNetTransactionAssist::~RAZ_CNetTransactionAssist() {
  UnInit();
  CZUAutoLock g(m_lkMapIDTSA);
  for (auto& kv : m_mapIDTSA) {
    if (kv.second.hEvent) zuDestroyEvent(kv.second.hEvent);
  }
  m_mapIDTSA.clear();
}

std::string RAZ_CNetTransactionAssist::Key(const char* id, const char* group) {
  std::string key = group != nullptr ? group : "";
  // The NUL keeps the two parts apart, since neither C string can contain one: group 1 with id 23
  // and group 12 with id 3 get different keys.
  key.push_back('\0');
  key.append(id);
  return key;
}

bool RAZ_CNetTransactionAssist::AddTransaction(const char* id, const char* group, int kind) {
  if (id == nullptr) return false;
  const std::string key = Key(id, group);
  CZUAutoLock g(m_lkMapIDTSA);
  if (!m_bInited || m_bUnInited || m_mapIDTSA.count(key)) return false;
  // The event exists before anything is sent, so a reply that comes before the wait
  // still ends it.
  HZUEvent ev = zuCreateEvent();
  if (ev == nullptr) return false;
  RAZ_MYTransaction& t = m_mapIDTSA[key];
  t.strID = id;
  t.strGroupID = group ? group : "";
  t.hEvent = ev;
  t.taData = nullptr;
  t.nKind = kind;
  t.bGone = false;
  return true;
}

void* RAZ_CNetTransactionAssist::Take(const std::string& key) {
  CZUAutoLock g(m_lkMapIDTSA);
  auto it = m_mapIDTSA.find(key);
  if (it == m_mapIDTSA.end()) return nullptr;
  void* data = it->second.taData;
  if (it->second.hEvent) zuDestroyEvent(it->second.hEvent);
  m_mapIDTSA.erase(it);
  return data;
}

void* RAZ_CNetTransactionAssist::WaitTransaction(const char* id, const char* group,
                                                 int timeoutSeconds) {
  if (id == nullptr) return nullptr;
  const std::string key = Key(id, group);
  HZUEvent ev = nullptr;
  {
    CZUAutoLock g(m_lkMapIDTSA);
    auto it = m_mapIDTSA.find(key);
    if (it == m_mapIDTSA.end()) return nullptr;
    ev = it->second.hEvent;
    // Counted before the map lock is released, so a waiter whose event UnInit signals is already
    // in the count UnInit waits on.
    std::lock_guard<std::mutex> w(m_lkWaiters);
    ++m_nWaiters;
  }
  long long ms = timeoutSeconds < 0 ? 0 : static_cast<long long>(timeoutSeconds) * 1000;
  // 5000000 seconds would be 5000000000 ms, which the unsigned cast below would wrap, so it is cut
  // to 4294967295.
  if (ms > UINT_MAX) ms = UINT_MAX;
  zuWaitTimeoutEvent(ev, static_cast<unsigned>(ms));
  // Runs after a timeout as well as a signal, so a reply stored just after the timeout is still
  // returned.
  void* data = Take(key);
  {
    // The last touch of this object: UnInit may destroy it once the lock is released.
    std::lock_guard<std::mutex> w(m_lkWaiters);
    if (--m_nWaiters == 0) m_cvWaiters.notify_all();
  }
  return data;
}

void* RAZ_CNetTransactionAssist::RemoveTransaction(const char* id, const char* group) {
  if (id == nullptr) return nullptr;
  return Take(Key(id, group));
}

bool RAZ_CNetTransactionAssist::SignalTransaction(const char* id, const char* group, void* data,
                                                  int kind) {
  if (id == nullptr) return false;
  CZUAutoLock g(m_lkMapIDTSA);
  auto it = m_mapIDTSA.find(Key(id, group));
  if (it == m_mapIDTSA.end()) return false;
  RAZ_MYTransaction& t = it->second;
  if (t.nKind != kind || t.taData != nullptr || t.bGone) return false;
  t.taData = data;
  // Under the lock: the waiter cannot destroy the event meanwhile.
  if (t.hEvent) zuSignalEvent(t.hEvent);
  return true;
}

void RAZ_CNetTransactionAssist::SignalGroupTransaction(const char* group) {
  if (group == nullptr) return;
  CZUAutoLock g(m_lkMapIDTSA);
  for (auto& kv : m_mapIDTSA) {
    if (kv.second.strGroupID != group) continue;
    // The entry stays for its waiter to erase, and a reply stored earlier is still handed over.
    kv.second.bGone = true;
    if (kv.second.hEvent) zuSignalEvent(kv.second.hEvent);
  }
}

void RAZ_CNetTransactionAssist::UnInit() {
  {
    CZUAutoLock g(m_lkMapIDTSA);
    m_bUnInited = 1;
    for (auto& kv : m_mapIDTSA) {
      if (kv.second.hEvent) zuSignalEvent(kv.second.hEvent);
    }
  }
  // The map lock must be free by now: a woken waiter needs it in Take before it can lower the
  // count.
  std::unique_lock<std::mutex> w(m_lkWaiters);
  m_cvWaiters.wait(w, [this] { return m_nWaiters == 0; });
}

RAZ_CNetAsyncAssist::RAZ_CNetAsyncAssist() : m_nCurMsgIndex(0), m_nMinMsgIndex(0), m_bInited(1) {}

void RAZ_CNetAsyncAssist::AddAsyncMsgID(const char* id) {
  if (id == nullptr) return;
  CZUAutoLock g(m_lck);
  if (!m_bInited) return;
  if (m_mapIDIndex.size() >= kAsyncKeep) {
    uint64_t floor = m_nMinMsgIndex + kAsyncTrim;
    for (auto it = m_mapIDIndex.begin(); it != m_mapIDIndex.end();) {
      // Indices start at 1, so the first trim (floor 1000) drops 1 to 999 and the next one 1000 to
      // 1999.
      if (it->second < floor) it = m_mapIDIndex.erase(it);
      else ++it;
    }
    m_nMinMsgIndex = floor;
  }
  // An id added again moves to the newest index, so it is trimmed later.
  m_mapIDIndex[id] = ++m_nCurMsgIndex;
}

bool RAZ_CNetAsyncAssist::FindMsgID(const char* id) {
  if (id == nullptr) return false;
  CZUAutoLock g(m_lck);
  return m_mapIDIndex.count(id) != 0;
}

size_t RAZ_CNetAsyncAssist::Count() {
  CZUAutoLock g(m_lck);
  return m_mapIDIndex.size();
}
