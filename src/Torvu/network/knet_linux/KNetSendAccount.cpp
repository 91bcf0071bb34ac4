#include "network/knet_linux/KNetSendAccount.h"

#include <atomic>

namespace zuknet {
namespace {
std::atomic<uint64_t> g_processOwed{0};
}  // namespace

bool CSendAccount::TryAccept(uint64_t nBytes, uint64_t nBound, uint64_t nProcessBound) {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_retired || nBytes > nBound || m_bytes > nBound - nBytes) return false;
  uint64_t cur = g_processOwed.load();
  do {
    if (nBytes > nProcessBound || cur > nProcessBound - nBytes) return false;
  } while (!g_processOwed.compare_exchange_weak(cur, cur + nBytes));
  m_bytes += nBytes;
  return true;
}

uint64_t CSendAccount::Add(uint64_t nBytes) {
  std::lock_guard<std::mutex> g(m_lock);
  m_bytes += nBytes;
  if (!m_retired) g_processOwed.fetch_add(nBytes);
  return m_bytes;
}

void CSendAccount::Done(uint64_t nBytes) {
  std::lock_guard<std::mutex> g(m_lock);
  // Never below zero, so that a miscount cannot turn into a huge debt.
  const uint64_t d = m_bytes >= nBytes ? nBytes : m_bytes;
  m_bytes -= d;
  if (!m_retired) g_processOwed.fetch_sub(d);
}

void CSendAccount::Retire() {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_retired) return;
  m_retired = true;
  g_processOwed.fetch_sub(m_bytes);
}

uint64_t CSendAccount::Owed() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_bytes;
}

uint64_t CSendAccount::ProcessOwed() { return g_processOwed.load(); }

}  // namespace zuknet
