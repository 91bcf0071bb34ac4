#ifndef ZU_MESCA_NETSERVICE_NETWORKSERVICE_H
#define ZU_MESCA_NETSERVICE_NETWORKSERVICE_H

// The transport object of one SDK network: one KNet object (a listener or one outgoing
// connection), three dispatch threads handing received messages to the owner, synchronous
// requests waiting on their message id, and the sub-package filter and sender.

#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "IVE_LinkManager.h"
#include "IVE_Package.h"
#include "NetTransactionAssist.h"
#include "NetWorkServiceMsgStore.h"
#include "ZuInternal.h"
#include "network/ZuKNet.h"
#include "os/ZuErr.h"
#include "os/ZuSync.h"
#include "raz/REV_IROvuv.h"
#include "raz/RazNetMsg.h"
#include "thread/ZuThread.h"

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

  // 0; 2 null message or socket -1; 22 nothing open; 4 unknown socket, or conn (when not 0)
  // is not the connection now on it (see ConnOf); 19 not queued. A reply to a message sent
  // here goes to the command callbacks; a message that is itself a reply (feedback category,
  // the peer's id) is not recorded, so the answer to a synchronous send always finds its waiter.
  ZuErr SendASync(RAZ_INetMsg* msg, unsigned socket, unsigned long long conn = 0);
  // As SendASync, then waits up to timeoutSeconds for the reply: 0 with *reply set (the caller
  // destroys it with the factory's DestoryMsg), 18 on time-out or when the connection closed;
  // a negative time-out answers 2. A reply the peer sent before it closed is still taken: the
  // close ends the wait only once what was read before it has been matched.
  ZuErr SendSync(RAZ_INetMsg* msg, RAZ_INetMsg** reply, unsigned socket, int timeoutSeconds,
                 unsigned long long conn = 0);

  // Descriptor numbers pass from a closed connection to a new one, so every connection the
  // service reports gets a number of its own (never 0). ConnOf answers the number of the
  // connection now on a socket, 0 when none. While the service reports a connection or hands
  // out a message, CurrentConn answers, on that thread, the number of the connection concerned
  // (0 elsewhere); a message whose connection has ended is handed out with socket -1.
  unsigned long long ConnOf(unsigned socket);
  static unsigned long long CurrentConn();

  // Messages waiting for a dispatch thread, and their body bytes.
  void Queued(size_t& msgs, unsigned long long& bytes);

  // Messages of one connection are handed out in arrival order but run on three threads at
  // once. Called by a handler on a dispatch thread: waits until every message of the same
  // connection that arrived before the one being handled has been handled (up to waitMs).
  // True when none is left (also outside a dispatch thread), false on time-out.
  static bool WaitEarlierOfConn(int waitMs);

  // The receive callback given to KNet; invoker is the service.
  static void NetServiceOnRecvData(unsigned long sIP, unsigned int sClient, char* pData,
                                   unsigned long Length, void* pInvoker);

  // The sub-package filter every received body passes first: 0 not a sub-package frame
  // (process the body as it is); otherwise the body was taken, and a frame it completed is
  // handed out in *outBuf / *outLen (release with CIVE_Package::ReleaseMakeUp).
  int KelmNetSubPackageProc(unsigned socket, const char* data, unsigned long len, char** outBuf,
                            unsigned long* outLen);
  // Sends one piece and waits for its acknowledgement: 0 acknowledged; 206 refused by the
  // receiver (SUBPACK_SEND_REFUSED: its message cannot be completed there); 200 none within the
  // time-out (-1: 30 s); 5 no transport, socket -1 or no descriptor; -1000 nothing open.
  long Vmc_SendSyncSubPackMSg(unsigned socket, const SubPackage_MsgStruct* desc,
                              int timeoutSeconds);

 private:
  CNetWorkService(const CNetWorkService&) = delete;
  CNetWorkService& operator=(const CNetWorkService&) = delete;

  struct _tagST_Service_NetInfo {
    int nPort;       // -1 until set
    char szIP[16];   // the peer's address (client)
    unsigned nSock;  // the client's connection, -1 when none (under m_lockSock)
  };

  void OnRecvData(const char* ip, unsigned socket, const char* data, unsigned long len);
  void OnKNetEvent(const char* ip, unsigned socket, bool connected);
  // Both under the service lock (read at least).
  bool SockExitLocked(unsigned socket);
  // waiterGroup: the group of a synchronous sender waiting on the message's id; a frame sent as
  // pieces then records its owner, so that a refused piece wakes that sender at once.
  bool SendFrameLocked(RAZ_INetMsg* msg, unsigned socket, const char* waiterGroup = nullptr);
  // A piece was refused by its receiver: the rest of its package goes and its sender wakes.
  void PackageRefused(const char* packageId);
  // Client: takes the recorded socket out (-1 when none was recorded).
  unsigned TakeClientSock();
  // After a connection is gone: wakes its waiters (or marks the sub-package peer lost in
  // break-point mode) and reports the close.
  // drained: nothing more of the connection can arrive (the transport is gone), so its waiters
  // wake at once; otherwise they wake once its late messages have been matched (WakeClosed).
  void ConnectionGone(const char* ip, unsigned socket, bool drained = false);
  // Wakes the waiters of closed connections whose messages have stopped coming (all of them
  // with all true, or only the one on socket when socket is not -1).
  void WakeClosed(bool all, unsigned socket = static_cast<unsigned>(-1));
  // A received reply to a synchronous send goes to its waiter at once (true: taken or dropped).
  bool MatchReply(RAZ_INetMsg* msg, unsigned socket, unsigned long long conn);
  void MarkPeerLost(const char* ip, unsigned socket);
  void NotifyEvent(unsigned long event, const char* ip, unsigned socket);
  // A connection is reported: numbers it, then reports it.
  void NotifyConnect(const char* ip, unsigned socket);
  bool IsOpen();
  enServiceType State();

  static void DealMsg(void* self);
  void DealMsgLoop();
  static void ThrConnect(void* self);
  void ConnectLoop();
  static void ThrSendSubPack(void* self);
  void SendSubPackLoop();
  // One round of the sending thread; true when it did something.
  bool SendSubPackRound();

  HKELM_NET m_hKNet;
  std::atomic<int> m_enServerType;  // enServiceType
  HZURWMutex m_lockService;
  std::atomic<bool> m_bThreadOn;
  _tagST_Service_NetInfo m_infoLocal;
  HZUThread m_thrConnect;
  CIVE_LinkManager m_linkRec;
  HZUThread m_thrSendMsg;
  FuncRAZOnNetEvent m_pFuncEventNotice;
  void* m_pEventArg;
  FuncRAZOnNetMsg m_pFuncMsgNotice;
  void* m_pMsgArg;
  HZUThread m_thrArrDealMsg[3];
  CNetWorkServiceMsgStore m_storeMsg;
  // Each queued message stays counted in its connection's receive budget until the owner's
  // callback has taken it (or its synchronous sender has), so that KNet stops reading a peer
  // whose messages wait however slow the owner is.
  zu::internal::KNetHolds m_holds;
  // Dispatch order: m_lockPop makes taking a message and numbering it one step, so numbers
  // follow arrival; m_setInDispatch holds {connection, number} of the messages being handed
  // out (m_lockPop -> m_lockInDispatch).
  std::mutex m_lockPop;
  std::mutex m_lockInDispatch;
  std::condition_variable m_condInDispatch;
  std::set<std::pair<unsigned long long, unsigned long long>> m_setInDispatch;
  unsigned long long m_nDispatchSeq = 0;  // under m_lockInDispatch
  friend class CDispatchTurn;
  RAZ_CNetAsyncAssist m_assistASyncSend;
  RAZ_CNetTransactionAssist m_assistSyncSend;
  CIVE_Package m_Package;
  REV_IROvuv m_lockPack;
  // Break-point mode: package id -> {message id, group} of the synchronous sender waiting on
  // a frame sent as pieces (under m_lockPack).
  std::map<std::string, std::pair<std::string, std::string>> m_mapPieceOwners;
  INetMsgFactory* m_pMsgFactory;
  bool m_bTransBreakPoint;

  // KNet reports closes from its worker thread while holding its own connection lock, and
  // senders call into KNet holding the service lock: so the connection records that KNet's
  // callbacks change are guarded by this mutex, never by the service lock.
  HZUMutex m_lockSock;
  // Client: connections KNet reported closed before the connect thread recorded them.
  std::set<unsigned> m_setClosedEarly;
  // The role the current KNet object was made for (its callbacks read it).
  std::atomic<int> m_nKNetRole;
  // KNet calls back before zuCreateKNet answers: its callbacks wait here until the handle, the
  // holds and the connection records of the new object are in place (closed again before the
  // next object is made).
  zu::internal::StartLatch m_knetReady;
  std::atomic<bool> m_bConnectOn;
  // Socket -> number of the connection on it (under m_lockSock).
  std::map<unsigned, unsigned long long> m_mapSockConn;
  unsigned long long m_nLastConn;  // under m_lockSock
  // Closed connections whose synchronous senders still wait: socket -> when the close or the
  // last message of it came (monotonic ms; under m_lockSock). KNet reports a close at once
  // but hands over what it read before it later (a message a millisecond at the most, behind
  // those of every other connection), and gives the number to no new connection meanwhile: a
  // reply on such a socket is the closed connection's. Its senders wake once every message
  // KNet read on it has been handed over (counted), or a new connection takes the number. Where
  // KNet could not count, they wake once nothing of the connection came for kCloseQuietMs;
  // where the count stops short, once KNet handed nothing at all over for that long.
  struct ClosedWait {
    unsigned long long sinceMs = 0;
    bool counted = false;
  };
  std::map<unsigned, ClosedWait> m_mapClosedWaiting;
  // Messages of each connection handed over so far, by KNet's serial of the connection, and
  // for a closed one how many KNet read on it (under m_lockSock).
  struct ReadCount {
    unsigned long long done = 0;
    unsigned long long target = 0;
    bool closed = false;
    unsigned socket = 0;
  };
  std::map<unsigned long long, ReadCount> m_mapReads;
  // When KNet last handed a message over (monotonic ms).
  std::atomic<unsigned long long> m_nLastDeliveryMs{0};
  // After a message of the connection with that serial, on socket, has been through
  // OnRecvData.
  void MessageDone(unsigned socket, unsigned long long serial);
};

// ---- Internal settings (tests and benchmarks; defaults as shipped)
// Time-out of one piece sent by the sub-package thread, in seconds (default 30).
void NetServiceSetPieceTimeout(int seconds);
// true: dispatch threads look at an empty FIFO every 10 ms only (no wake-up on arrival).
void NetServiceSetDispatchPolling(bool polling);

#endif
