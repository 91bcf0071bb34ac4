#ifndef ZU_RENDU_DOZMCMANAGER_H
#define ZU_RENDU_DOZMCMANAGER_H

// The message centre behind HVMC. Threads: the transport's notifying thread runs the receive
// path (KelmNetProc), its I/O thread reports accepts and closes, the delivery thread runs the
// application's callbacks, callers' threads run Vmc_* and block in synchronous sends.
// The transport's callbacks pass m_netReady first: Initialize opens it once the transport's
// handle and everything else they read is in place (the transport calls back before
// zuCreateKNet answers).
// A connection's end wakes the senders waiting on it, and its close event is queued, as soon
// as every message read from it before the end has been through the receive path (a reply
// read just before is matched first, its other messages are queued before the event): at
// once on the I/O thread that reports it, or on the notifying thread after the last such
// message, whatever the delivery thread is doing. Until the event has been delivered the transport gives its number to no new connection
// (the close event's hold), so that what the application sends to it fails.
// Locks: the read counts (m_readLock) are taken alone.
// Locks: the delivery queue, the black list, the socket map, the transaction store, the
// reassembly lock and the life lock are each taken alone; the sub-packaging lock may be held
// while the socket map's or the transaction store's is taken (never the other way round). No
// lock is held while a callback runs; holds are taken and given back with none held.

#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "MCLogger.h"
#include "NetService/IVE_Package.h"
#include "NetService/NetTransactionAssist.h"
#include "ZuDeliveryHold.h"
#include "ZuInternal.h"
#include "ZuTurnQueue.h"
#include "network/ZuKNet.h"
#include "os/ZuSync.h"
#include "raz/DozMC.h"
#include "thread/ZuThread.h"

// One queued delivery.
struct tagAsyncNotifyMsg {
  unsigned nType;       // 1 event, 2 message
  unsigned nClient;     // socket
  unsigned nEventType;  // events: 0 closed, 1 accepted, 10 undecodable frame
  IDozMsg* pMsgRecv;    // messages: holds one reference
  char szIp[64];
  // What a message keeps counted in its connection's receive budget until the application has
  // taken it.
  zu::internal::KNetHold hold;
  // Counted in its connection's overdraft instead (a sender was waiting on the connection).
  bool overdraft = false;
};

// Socket to peer address.
class CDozMCAssist {
 public:
  void SocketIP_Link(unsigned socket, const char* ip);
  void SocketIP_RemoveLink(unsigned socket);
  int SocketIP_GetIP(unsigned socket, std::string& ip);
  int SocketIP_GetSocket(const char* ip, unsigned& socket);
  // 1 when exactly one socket has the address (two peers behind one address stay apart).
  int SocketIP_GetOnlySocket(const char* ip, unsigned& socket);

 private:
  std::mutex m_cs;
  std::map<unsigned, std::string> m_mapSocketIP;
};

class CDozMCManager {
 public:
  CDozMCManager();
  ~CDozMCManager();

  int Initialize(VMCRecvMsgCallBack recv, VMCEventNotifyCallBack event,
                 VMCCurMsgTransCheckCallBack transCheck, long lPort, void* pUserData);
  IDozMsgFactory* Factory() { return m_pIDozMsgFactory; }
  int SetNetConfig(unsigned long timeoutSeconds, unsigned packSize, int specialNet);
  void AddToBlackList(unsigned sClient);
  void EnableFilter(int on) { m_bFilterIllegalMsg = on; }
  long Connect(const char* ip, unsigned short port, unsigned& sock);
  long DisConnect(unsigned sClient);
  long SendMsg(unsigned sClient, IDozMsg* pMsg);
  long SendSyncMsg(unsigned sClient, IDozMsg* pMsg, IDozMsg** ppReply, int timeoutSeconds);
  int GetLastActiveRecvTime(unsigned sClient, ZuSystemTime& st);

  static void KelmRecvData(unsigned long sIP, unsigned int sClient, char* pData,
                           unsigned long Length, void* pInvoker);

  // Sends one piece and waits for its acknowledgement: 0 acknowledged, 200 not in time,
  // 5 no socket or descriptor, -1000 shutting down. nTimeOutSeconds -1: the centre's time-out.
  long Vmc_SendSyncSubPackMSg(unsigned sClient, SubPackage_MsgStruct* pDesc, int nTimeOutSeconds);
  // Pieces waiting to be sent.
  size_t PendingPieces();
  // Records waiting for the delivery thread, and the body bytes of their messages.
  void Queued(size_t& records, unsigned long long& bytes);
  // How long a lost peer's pieces wait for it to come back (client 30 s, server 31 s); tests
  // shorten them.
  static void SetLostPeerPeriods(uint64_t clientMs, uint64_t serverMs);

 private:
  CDozMCManager(const CDozMCManager&) = delete;
  CDozMCManager& operator=(const CDozMCManager&) = delete;

  // A call in progress: refused once destruction began.
  bool Enter();
  void Leave();
  void UnInitialize();

  void KelmNetProc(unsigned long sIP, unsigned sClient, char* pData, unsigned long Length);
  bool IsBlackListed(unsigned sClient);
  void ForgetSocket(unsigned sClient);
  bool IsShouldTrans(const char* pData, unsigned long Length);
  // Appends a record; a message of a connection a sender waits on goes as overdraft.
  void Queue(tagAsyncNotifyMsg rec);
  // The waiting senders of a socket answer at once.
  void WakeSocket(unsigned sClient);
  // Sends a frame whole. false when the transport refused it.
  bool SendFrame(unsigned sClient, IDozMsg* pMsg);
  // The traffic log's record of a frame about to be sent.
  void LogSend(unsigned sClient, IDozMsg* pMsg);

  static void AsyncNotifyProc(void* self);
  void DeliverOne();

  // A synchronous sender waits for an answer from sClient (a reply, or a piece's
  // acknowledgement): while it waits, the connection's messages stop holding its reading back
  // (see m_overdraft), so the answer is read and handed over whatever the budget holds.
  void BeginWait(unsigned sClient);
  void EndWait(unsigned sClient);

  // Sub-packaging. Frames above 4 MiB leave as acknowledged pieces in special-net mode.
  // Received pieces are acknowledged and reassembled in any mode (notifying thread only).
  // 1 a sub-package frame (a completed frame is handed out in *out, freed with
  // CIVE_Package::ReleaseMakeUp), 0 any other frame.
  int KelmNetSubPackageProc(unsigned sClient, const char* pData, unsigned long Length,
                            char** out, long* outLen);
  // Queues or sends a frame; false when it is refused. waiterId: the message id a synchronous
  // sender waits on; a frame sent as pieces then records its package id in *packageId, so that
  // a refused piece wakes that sender at once.
  bool Transmit(unsigned sClient, IDozMsg* pMsg, const char* waiterId = nullptr,
                std::string* packageId = nullptr);
  // A connection ended: its unfinished reassemblies go, and pieces still queued from it are
  // refused until the socket number is given to a new connection.
  void ReassemblyClosed(unsigned sClient);
  void ReassemblyOpened(unsigned sClient);
  // A piece was refused by its receiver: the rest of its package goes and its sender wakes.
  void PackageRefused(const std::string& packageId);
  static void VmcSendDataToNet(void* self);
  void SendPass();
  // A connection ended (reported, or disconnected here): its senders wake at once and the
  // sub-packaging state learns it.
  void LostConnection(unsigned sClient, const char* ip, bool wake = true);
  // Messages read from a connection against those the receive path has been through, by the
  // connection's serial: a closed connection's senders wake when the two meet.
  struct ReadCount {
    unsigned long long done = 0;
    unsigned long long target = 0;
    bool closed = false;
    bool hasClose = false;
    tagAsyncNotifyMsg closeRec{};  // the close event, queued behind the connection's messages
  };
  // The serial of sClient's connection and its messages read so far (zuNetGetStatus ZU_KNET_STATUS_CONN).
  bool ReadState(unsigned sClient, unsigned long long& serial, unsigned long long& read);
  // The receive path is done with one message of the connection serial.
  void MessageDone(unsigned sClient, unsigned long long serial);
  // The connection has ended after read messages: true when its senders may wake (and its
  // close event closeRec, if any, be queued) now; else both wait for MessageDone.
  bool ConnectionEnded(unsigned sClient, const tagAsyncNotifyMsg* closeRec);
  bool ClientRole() const { return m_lPort <= 0; }

  VMCRecvMsgCallBack m_pRecvMsgCallBack;
  VMCEventNotifyCallBack m_pEventNotifyCallBack;
  VMCCurMsgTransCheckCallBack m_pCurMsgTransCheckCallBack;
  void* m_pInvoker;
  int m_bInited;
  int m_bUnInited;
  long m_lPort;
  std::atomic<unsigned long> m_ulSyncMsgTimeOutSeconds;
  std::atomic<int> m_bIsSpecialNetOK;
  std::atomic<unsigned> m_nPackSize;
  CZUThread m_AsyncNofityThread;
  // The delivery queue: a line per socket, served in turns (ZuTurnQueue.h), so that one peer's
  // flood delays another peer's record by about one record per busy connection.
  CZULock m_vtlAsyncNotifyMsgList;
  zu::internal::TurnQueue<tagAsyncNotifyMsg> m_lsAsyncNotifyMsgList;
  unsigned long long m_nQueuedBytes = 0;  // under m_vtlAsyncNotifyMsgList
  // A queued message stays counted in its connection's receive budget until the application's
  // callback has taken it, so that the transport stops reading a peer whose messages wait.
  zu::internal::KNetHolds m_holds;
  // Overdraft: while a synchronous sender waits on a connection, the holds of its messages in
  // the queue (and of the one being delivered) are given back and its new messages are queued
  // without one, so the transport reads on to the answer even when the application's callback
  // is the waiter. Such messages are counted here instead, per connection, up to
  // kOverdraftMsgs / kOverdraftBytes (DozMCManager.cpp), and for the whole process in one
  // account of the same size; past either they are held again. All under
  // m_vtlAsyncNotifyMsgList.
  struct Overdraft {
    int waiters = 0;
    size_t msgs = 0;
    unsigned long long bytes = 0;
  };
  std::map<unsigned, Overdraft> m_overdraft;
  // The message the delivery thread is handing to the application, and what it holds.
  unsigned m_deliveringClient = static_cast<unsigned>(-1);
  zu::internal::KNetHold m_deliveringHold;
  CZULock m_vtlSocketBlackList;
  std::list<unsigned> m_lsSocketBlackList;
  std::atomic<int> m_bFilterIllegalMsg;
  RAZ_CNetTransactionAssist m_nta;
  RAZ_CNetAsyncAssist m_naa;
  CDozMCAssist m_myAssist;
  DozMCLog::CMCLogger m_myLogger;
  DozMCConfig::CAppConfigInfo m_cfgMan;
  IDozMsgFactory* m_pIDozMsgFactory;
  HKELM_NET m_hNet;
  zu::internal::StartLatch m_netReady;

  // Sub-packaging state: the send list, lost peers and package owners under m_pkgLock (callers
  // append, the sending thread sends and purges); the reassembly state of m_Package (its
  // receive list and counts) and the closed sockets under m_recvLock (pieces on the notifying
  // thread, closes on the transport's I/O thread and in DisConnect).
  CIVE_Package m_Package;
  CZULock m_pkgLock;
  // package id -> {waiting message id, its group}
  std::map<std::string, std::pair<std::string, std::string>> m_pieceOwners;
  std::mutex m_recvLock;
  std::set<unsigned> m_closedSocks;
  struct LostPeer {
    std::string ip;
    unsigned sClient;
    uint64_t sinceMs;
  };
  std::list<LostPeer> m_lostPeers;     // server role
  uint64_t m_clientLostMs;             // client role: when m_Package.m_sClient was lost
  CZUThread m_SendDayaThread;
  std::atomic<bool> m_bSending;
  bool m_bSendThreadStarted;           // under m_life

  std::mutex m_readLock;
  std::map<unsigned long long, ReadCount> m_reads;

  std::mutex m_life;
  std::condition_variable m_lifeCond;
  int m_nCalls;
  bool m_bClosing;
};

#endif
