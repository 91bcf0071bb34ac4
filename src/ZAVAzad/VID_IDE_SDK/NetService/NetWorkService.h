#ifndef ZU_MESCA_NETSERVICE_NETWORKSERVICE_H
#define ZU_MESCA_NETSERVICE_NETWORKSERVICE_H

// The transport object of one SDK network: one KNet object (a listener or one outgoing
// connection), three dispatch threads handing received messages to the owner, synchronous
// requests waiting on their message id, and the sub-package filter and sender.

#include <list>

#include "network/ZuKNet.h"
#include "os/ZuErr.h"
#include "os/ZuSync.h"
#include "raz/RazNetMsg.h"

class RAZ_CNetMsgFactoryImpl;

// Connection events handed to the owner.
#define RAZ_NETEVENT_CLOSE 0
#define RAZ_NETEVENT_CONNECT 1
#define RAZ_NETEVENT_BADDATA 10

// event: RAZ_NETEVENT_*; ip: the peer's dotted address; socket: the KNet connection.
typedef void (*FuncRAZOnNetEvent)(unsigned long event, const char* ip, unsigned socket, void* arg);
// The message stays the service's: it is released after the call returns.
typedef void (*FuncRAZOnNetMsg)(RAZ_INetMsg* msg, const char* ip, unsigned socket, void* arg);

enum enServiceType {
  TYPE_PRIVATE_NOTUSE = 0,
  TYPE_PRIVATE_SERVER = 1,
  TYPE_PRIVATE_CLIENT = 2
};

class CNetWorkService {
 public:
  // Starts the three dispatch threads and the sub-package sending thread at once; nothing is
  // open until OpenServer or ConnectASync. The factory stays the caller's and must outlive
  // the service.
  CNetWorkService(FuncRAZOnNetEvent eventCB, void* eventArg, FuncRAZOnNetMsg msgCB, void* msgArg,
                  RAZ_CNetMsgFactoryImpl* factory, bool bTransBreakPoint);
  ~CNetWorkService();

  // 0; 20 when something is open already; 9 when the transport cannot be created.
  ZuErr OpenServer(int port);
  // Starts the connect thread (a retry every 2 s): 0, 20 or 9 as OpenServer.
  ZuErr ConnectASync(const char* ip, int port);
  void DisConnect();   // client only
  void CloseServer();  // server only

  bool IsConnected();
  bool IsSockValid(unsigned socket);
  bool IsSockExit(unsigned socket);
  unsigned GetServerSock();
  ZuErr GetClientSockList(std::list<unsigned>& sockets);

  // 0; 2 null message or socket -1; 22 nothing open; 4 unknown socket; 19 not queued.
  ZuErr SendASync(RAZ_INetMsg* msg, unsigned socket);
  // As SendASync, then waits up to timeoutSeconds for the reply: 0 with *reply set (the caller
  // destroys it with the factory's DestoryMsg), 18 on time-out or when the connection closed;
  // a negative time-out answers 2.
  ZuErr SendSync(RAZ_INetMsg* msg, RAZ_INetMsg** reply, unsigned socket, int timeoutSeconds);

  // The receive callback given to KNet; invoker is the service.
  static void NetServiceOnRecvData(unsigned long sIP, unsigned int sClient, char* pData,
                                   unsigned long Length, void* pInvoker);

 private:
  CNetWorkService(const CNetWorkService&) = delete;
  CNetWorkService& operator=(const CNetWorkService&) = delete;
  // Members follow in the service's implementation.
};

#endif
