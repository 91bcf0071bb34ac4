#include "network/knet_linux/KNetSendAccount.h"

namespace zuknet {

bool CSendAccount::TryAccept(uint64_t nBytes, uint64_t nBound) {
  uint64_t cur = m_bytes.load();
  do {
    if (nBytes > nBound || cur > nBound - nBytes) return false;
  } while (!m_bytes.compare_exchange_weak(cur, cur + nBytes));
  return true;
}

uint64_t CSendAccount::Add(uint64_t nBytes) { return m_bytes.fetch_add(nBytes) + nBytes; }

void CSendAccount::Done(uint64_t nBytes) {
  uint64_t cur = m_bytes.load();
  // Never below zero, so that a miscount cannot turn into a huge debt.
  while (!m_bytes.compare_exchange_weak(cur, cur >= nBytes ? cur - nBytes : 0)) {
  }
}

}  // namespace zuknet
