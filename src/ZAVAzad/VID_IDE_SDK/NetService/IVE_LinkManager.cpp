/*
 * Keeps a mutex-guarded map from socket number to peer address, looked up directly by socket and
 * by a linear walk for an address. Results are copied out under the lock, so they may be out of
 * date once a call returns.
 */
#include "IVE_LinkManager.h"

CIVE_LinkManager::CIVE_LinkManager() : m_cs(zuCreateMutex()) {}

CIVE_LinkManager::~CIVE_LinkManager() { zuDestroyMutex(m_cs); }

void CIVE_LinkManager::SocketIP_Link(unsigned socket, const char* ip) {
  if (ip == nullptr) return;
  CZUAutoMutex g(m_cs);
  m_mapSocketIP[socket] = ip;
}

bool CIVE_LinkManager::SocketIP_RemoveLink(unsigned socket) {
  CZUAutoMutex g(m_cs);
  return m_mapSocketIP.erase(socket) != 0;
}

bool CIVE_LinkManager::SocketIP_GetIP(unsigned socket, std::string& ip) {
  CZUAutoMutex g(m_cs);
  auto it = m_mapSocketIP.find(socket);
  if (it == m_mapSocketIP.end()) return false;
  ip = it->second;
  return true;
}

bool CIVE_LinkManager::SocketIP_GetSocket(const char* ip, unsigned& socket) {
  if (ip == nullptr) return false;
  CZUAutoMutex g(m_cs);
  for (const auto& kv : m_mapSocketIP) {
    if (kv.second == ip) {
      socket = kv.first;
      return true;
    }
  }
  return false;
}

bool CIVE_LinkManager::SocketIP_GetOnlySocket(const char* ip, unsigned& socket) {
  if (ip == nullptr) return false;
  CZUAutoMutex g(m_cs);
  int found = 0;
  for (const auto& kv : m_mapSocketIP) {
    if (kv.second == ip) {
      // Written on each match, so with two matches the caller's variable has changed although the
      // answer is false. Use it only after true.
      socket = kv.first;
      ++found;
    }
  }
  return found == 1;
}

bool CIVE_LinkManager::IsSocketExit(unsigned socket) {
  CZUAutoMutex g(m_cs);
  return m_mapSocketIP.count(socket) != 0;
}

void CIVE_LinkManager::GetSocket(std::list<unsigned>& sockets) {
  CZUAutoMutex g(m_cs);
  // Appends without clearing, so earlier contents of the caller's list stay in front.
  for (const auto& kv : m_mapSocketIP) sockets.push_back(kv.first);
}

void CIVE_LinkManager::TakeAll(std::map<unsigned, std::string>& out) {
  CZUAutoMutex g(m_cs);
  // The swap avoids copying under the lock. Entries the caller already had in out land in the
  // member and are discarded by the clear.
  out.swap(m_mapSocketIP);
  m_mapSocketIP.clear();
}
