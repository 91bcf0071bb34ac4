#ifndef ZU_RENDU_DOZMCMANAGER_H
#define ZU_RENDU_DOZMCMANAGER_H

// The message centre behind HVMC. Threads: the transport's notifying thread runs the receive
// path (KelmNetProc), its I/O thread reports accepts and closes, the delivery thread runs the
// application's callbacks, callers' threads run Vmc_* and block in synchronous sends.
// Locks: the delivery queue, the black list, the socket map, the transaction store and the
// life lock are each taken alone, never two at once, and never while a callback runs.

#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <string>

#include "NetService/NetTransactionAssist.h"
#include "network/ZuKNet.h"
#include "os/ZuSync.h"
#include "raz/DozMC.h"
#include "thread/ZuThread.h"

// One queued delivery.
struct tagAsyncNotifyMsg {
  unsigned nType;       // 1 event, 2 message
  unsigned nClient;     // socket
  unsigned nEventType;  // events: 0 closed, 1 accepted
  IDozMsg* pMsgRecv;    // messages: holds one reference
  char szIp[64];
};

// Socket to peer address.
class CDozMCAssist {
 public:
  void SocketIP_Link(unsigned socket, const char* ip);
  void SocketIP_RemoveLink(unsigned socket);
  int SocketIP_GetIP(unsigned socket, std::string& ip);
  int SocketIP_GetSocket(const char* ip, unsigned& socket);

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
  void Queue(const tagAsyncNotifyMsg& rec);
  // The waiting senders of a socket answer at once.
  void WakeSocket(unsigned sClient);
  // Sends a frame whole. false when the transport refused it.
  bool SendFrame(unsigned sClient, IDozMsg* pMsg);

  static void AsyncNotifyProc(void* self);
  void DeliverOne();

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
  CZULock m_vtlAsyncNotifyMsgList;
  std::list<tagAsyncNotifyMsg> m_lsAsyncNotifyMsgList;
  CZULock m_vtlSocketBlackList;
  std::list<unsigned> m_lsSocketBlackList;
  std::atomic<int> m_bFilterIllegalMsg;
  RAZ_CNetTransactionAssist m_nta;
  RAZ_CNetAsyncAssist m_naa;
  CDozMCAssist m_myAssist;
  IDozMsgFactory* m_pIDozMsgFactory;
  HKELM_NET m_hNet;

  std::mutex m_life;
  std::condition_variable m_lifeCond;
  int m_nCalls;
  bool m_bClosing;
};

#endif
