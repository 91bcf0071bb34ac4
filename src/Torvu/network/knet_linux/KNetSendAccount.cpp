#include "network/knet_linux/KNetSendAccount.h"

namespace zuknet {
namespace {
// Every account of the process under one lock: a send is weighed against the others' debts.
std::mutex g_lock;
uint64_t g_processOwed = 0;
uint64_t g_owingObjects = 0;  // objects whose connections owe something
}  // namespace

uint64_t CSendShare::Owed() const {
  std::lock_guard<std::mutex> g(g_lock);
  return m_bytes;
}

bool CSendAccount::FitsShare(uint64_t nOwed, uint64_t nBytes, uint64_t nTotal, uint64_t nBudget) {
  if (nBytes > nBudget || nTotal > nBudget - nBytes) return false;
  const uint64_t freeAfter = nBudget - nTotal - nBytes;
  return nOwed <= freeAfter && nBytes <= freeAfter - nOwed;
}

void CSendAccount::Change(uint64_t nAdd, uint64_t nSub) {
  m_bytes = m_bytes + nAdd - nSub;
  g_processOwed = g_processOwed + nAdd - nSub;
  if (m_owner == nullptr) return;
  const bool owed = m_owner->m_bytes != 0;
  m_owner->m_bytes = m_owner->m_bytes + nAdd - nSub;
  if (owed != (m_owner->m_bytes != 0)) owed ? --g_owingObjects : ++g_owingObjects;
}

bool CSendAccount::TryAccept(uint64_t nBytes, uint64_t nBound, uint64_t nProcessBound) {
  std::lock_guard<std::mutex> g(g_lock);
  if (m_retired || nBytes > nBound || m_bytes > nBound - nBytes) return false;
  if (!FitsShare(m_bytes, nBytes, g_processOwed, nProcessBound)) return false;
  // An object's share counts once another object owes something: one object alone has the
  // whole budget for its connections.
  if (m_owner != nullptr && g_owingObjects > (m_owner->m_bytes != 0 ? 1u : 0u) &&
      !FitsShare(m_owner->m_bytes, nBytes, g_processOwed, nProcessBound))
    return false;
  Change(nBytes, 0);
  return true;
}

uint64_t CSendAccount::Add(uint64_t nBytes) {
  std::lock_guard<std::mutex> g(g_lock);
  if (m_retired)
    m_bytes += nBytes;
  else
    Change(nBytes, 0);
  return m_bytes;
}

void CSendAccount::Done(uint64_t nBytes) {
  std::lock_guard<std::mutex> g(g_lock);
  // Never below zero, so that a miscount cannot turn into a huge debt.
  const uint64_t d = m_bytes >= nBytes ? nBytes : m_bytes;
  if (m_retired)
    m_bytes -= d;
  else
    Change(0, d);
}

void CSendAccount::Retire() {
  std::lock_guard<std::mutex> g(g_lock);
  if (m_retired) return;
  const uint64_t owed = m_bytes;
  Change(0, owed);
  m_bytes = owed;  // still seen by Owed(); its frames dropped later change nothing more
  m_retired = true;
  m_owner = nullptr;  // the object may go before the record
}

uint64_t CSendAccount::Owed() const {
  std::lock_guard<std::mutex> g(g_lock);
  return m_bytes;
}

uint64_t CSendAccount::ProcessOwed() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_processOwed;
}

}  // namespace zuknet
