#ifndef ZU_COMMON_ZUDELIVERYHOLD_H
#define ZU_COMMON_ZUDELIVERYHOLD_H

// Received messages that a library queues again before its application takes them stay
// counted in their connection's KNet receive budget until then (zuNetHoldDelivered), so that
// KNet stops reading a connection whose messages wait, and TCP holds its sender back, however
// slow the application is. One KNetHolds per KNet object a library makes in turn.

#include <condition_variable>
#include <mutex>

#include "network/ZuKNet.h"

namespace zu {
namespace internal {

// What one queued message keeps counted; empty when nothing (ticket 0).
struct KNetHold {
  unsigned long long ticket = 0;
  unsigned long bytes = 0;
  unsigned gen = 0;  // the KNet object it was taken on (KNetHolds::Attach)
};

class KNetHolds {
 public:
  // A KNet object is made: holds are taken on it from now on.
  void Attach(HKELM_NET handle) {
    std::lock_guard<std::mutex> g(m_lock);
    m_handle = handle;
    ++m_gen;
  }
  // Before the object is destroyed: holds still queued are no longer given back (they go with
  // the object), and holds being taken or given back now are waited for.
  void Detach() {
    std::unique_lock<std::mutex> g(m_lock);
    m_handle = nullptr;
    ++m_gen;
    m_idle.wait(g, [this] { return m_busy == 0; });
  }
  // Inside the receive callback for the message of sClient being delivered.
  KNetHold Take(unsigned sClient, unsigned long bytes) {
    KNetHold hold;
    HKELM_NET h = Enter(0, &hold.gen);
    if (h == nullptr) return hold;
    hold.ticket = zuNetHoldDelivered(h, sClient, bytes);
    hold.bytes = hold.ticket != 0 ? bytes : 0;
    Leave();
    return hold;
  }
  // Inside the receive callback for a message of sClient or for its close: the serial of that
  // connection and how many messages KNet has read on it (ZU_KNET_STATUS_CONN); false when
  // no object is attached or KNet cannot tell.
  bool ConnState(unsigned sClient, unsigned long long* serial, unsigned long long* read) {
    HKELM_NET h = Enter(0, nullptr);
    if (h == nullptr) return false;
    unsigned long long v[2] = {0, 0};
    int bytes = 0, type = 0;
    const bool ok = zuNetGetStatus(h, ZU_KNET_STATUS_CONN, v, static_cast<int>(sizeof(v)), bytes,
                                   type, sClient) != 0 &&
                    v[0] != 0;
    Leave();
    if (!ok) return false;
    *serial = v[0];
    *read = v[1];
    return true;
  }
  // The application has taken the message: its budget goes back (any thread, never blocks).
  void Give(KNetHold& hold) {
    if (hold.ticket == 0) return;
    HKELM_NET h = Enter(hold.gen, nullptr);
    if (h != nullptr) {
      zuNetReleaseDelivered(h, hold.ticket, hold.bytes);
      Leave();
    }
    hold = KNetHold();
  }

 private:
  // The attached object, counted busy; NULL when none or (gen != 0) another one than gen's.
  HKELM_NET Enter(unsigned gen, unsigned* current) {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_handle == nullptr || (gen != 0 && gen != m_gen)) return nullptr;
    if (current != nullptr) *current = m_gen;
    ++m_busy;
    return m_handle;
  }
  void Leave() {
    std::lock_guard<std::mutex> g(m_lock);
    if (--m_busy == 0) m_idle.notify_all();
  }

  std::mutex m_lock;
  std::condition_variable m_idle;
  HKELM_NET m_handle = nullptr;
  unsigned m_gen = 0;
  int m_busy = 0;
};

}  // namespace internal
}  // namespace zu

#endif
