#ifndef ZU_MESCA_NETSERVICE_IVE_LINKMANAGER_H
#define ZU_MESCA_NETSERVICE_IVE_LINKMANAGER_H

// The server role's table of connected sockets and their peer addresses.

#include <list>
#include <map>
#include <string>

#include "os/ZuSync.h"

class CIVE_LinkManager {
 public:
  CIVE_LinkManager();
  ~CIVE_LinkManager();

  // Adds or replaces; a NULL ip is ignored.
  void SocketIP_Link(unsigned socket, const char* ip);
  // true when the socket was in the table.
  bool SocketIP_RemoveLink(unsigned socket);
  bool SocketIP_GetIP(unsigned socket, std::string& ip);
  // The first socket in socket order whose address equals ip.
  bool SocketIP_GetSocket(const char* ip, unsigned& socket);
  // true when exactly one socket has the address (two peers behind one address stay apart).
  bool SocketIP_GetOnlySocket(const char* ip, unsigned& socket);
  bool IsSocketExit(unsigned socket);
  // All sockets in ascending order.
  void GetSocket(std::list<unsigned>& sockets);
  // Empties the table, handing out what it held.
  void TakeAll(std::map<unsigned, std::string>& out);

 private:
  CIVE_LinkManager(const CIVE_LinkManager&) = delete;
  CIVE_LinkManager& operator=(const CIVE_LinkManager&) = delete;

  std::map<unsigned, std::string> m_mapSocketIP;
  HZUMutex m_cs;
};

#endif
