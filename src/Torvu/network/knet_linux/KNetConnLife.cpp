/*
 * Counts the two kinds of pins and the owner's reference of a connection record, and tells the
 * caller when to close the descriptor or free the record. Each call that drops a reference ends in
 * TakeIfLast under the same lock, so the count and the decision cannot come apart.
 */
#include "network/knet_linux/KNetConnLife.h"

namespace zuknet {

void CConnLife::Pin() {
  std::lock_guard<std::mutex> g(m_lock);
  ++m_pins;
}

CConnLife::Outcome CConnLife::TakeIfLast() {
  Outcome o;
  // A pinned writer blocks both answers; record pins hold back only freeRecord.
  if (m_pins > 0) return o;
  o.fdToClose = m_parkedFd;
  // Cleared so that a parked descriptor is handed out once and never closed twice.
  m_parkedFd = -1;
  o.freeRecord = !m_owned && m_recordPins == 0;
  return o;
}

void CConnLife::PinRecord(bool message) {
  std::lock_guard<std::mutex> g(m_lock);
  ++m_recordPins;
  if (message) ++m_received;
}

unsigned long long CConnLife::Received() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_received;
}

void CConnLife::NotReceived() {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_received > 0) --m_received;
}

CConnLife::Outcome CConnLife::UnpinRecord() {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_recordPins == 0) return Outcome();
  --m_recordPins;
  return TakeIfLast();
}

CConnLife::Outcome CConnLife::Unpin() {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_pins == 0) return Outcome();  // an unpin without its pin changes nothing
  --m_pins;
  return TakeIfLast();
}

bool CConnLife::CloseOrPark(int fd) {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_pins == 0) return true;
  m_parkedFd = fd;
  return false;
}

CConnLife::Outcome CConnLife::Disown() {
  std::lock_guard<std::mutex> g(m_lock);
  // A repeated Disown gets an empty outcome and so cannot free the record again.
  if (!m_owned) return Outcome();
  m_owned = false;
  return TakeIfLast();
}

int CConnLife::Pins() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_pins + m_recordPins;
}

}  // namespace zuknet
